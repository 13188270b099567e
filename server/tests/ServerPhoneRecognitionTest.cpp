// Phone recognition by session cookie end to end: ZelkServer itself (the outside components and
// the device-management library beside it) on a root with the directory source, automatic port
// addition on, and a client process advised for its events. The test plays a simulated phone in
// diagnostic mode on a pseudo-terminal linked as COM7: the server writes it a cookie. The phone
// switches to download mode and comes back on a new pseudo-terminal linked as COM8, which the
// device monitor adds: the client receives event 14 from COM7's port to COM8's. The client then
// finds COM8 by that cookie given as a byte array, and by a cookie planted in the phone given
// as a BSTR.
//
// The client is the role "cookie-client" of this test program: 'a' and 'b' look up the cookie
// written (as 16 hexadecimal digits) in the file "uid" of the root, as an array of bytes or as a
// BSTR of 8 characters, and report "uid <result> <port id>".
#include "ClientProcess.h"
#include "ServerProcess.h"

#include "phonesim/SimulatedComPort.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "ComSupport/SafeArrayVariant.h"
#include "com/Apartment.h"
#include "com/Ref.h"
#include "com/atl/ComVariant.h"
#include "packet/ComponentLibrary.h"
#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ServerPhoneRecognitionTest_test {

using ServerTest::hex;
using ServerTest::say;

// ---- The client's role ----

// The cookie's 8 bytes, least significant first, from the root's file "uid".
std::vector<BYTE> cookieBytes()
{
    std::ifstream file(platform::stateRoot() + "/uid");
    std::string text;
    file >> text;
    const uint64_t cookie = text.empty() ? 0 : std::stoull(text, nullptr, 16);
    std::vector<BYTE> bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<BYTE>(cookie >> (8 * i)));
    }
    return bytes;
}

std::string lookUp(ITovikServer* server, bool asArray)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    Com::Ref<IFindPortIdByUid> find;
    if (FAILED(server->GetITovikResources(&registry)) || FAILED(registry->GetITovikPortConfig(&config)) ||
        FAILED(config->QueryInterface(&find))) {
        return "uid <no IFindPortIdByUid>";
    }
    const std::vector<BYTE> bytes = cookieBytes();
    CComVariant uid;
    if (asArray) {
        SafeArrayVariant array;
        array.createOneDim(VT_UI1, static_cast<ULONG>(bytes.size()), bytes.data());
        uid = array.getVariant();
    } else {
        std::u16string text(bytes.begin(), bytes.end());
        uid = CComBSTR(text.c_str());
    }
    SHORT portId = -1;
    const HRESULT hr = find->GetPortIdByUid(uid, &portId);
    return "uid " + hex(hr) + " " + std::to_string(portId);
}

int cookieClientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    ServerTest::serveCommands([&](char command) {
        switch (command) {
        case 'a': say(lookUp(server, true)); break;
        case 'b': say(lookUp(server, false)); break;
        case 'u': say("unregistered " + hex(server->ClientUnregister(session.self))); break;
        default: break;
        }
    });
    return 0;
}
const ZelkTest::ChildRole cookieClientRoleEntry("cookie-client", cookieClientRole);

// ---- The test's side ----

void writeUid(const ZelkTest::StateRoot& root, uint64_t cookie)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(cookie));
    std::ofstream(root.path() + "/uid", std::ios::trunc) << text << "\n";
}

TEST(ServerPhoneRecognition, APhoneBackInDownloadModeOnAnotherPortIsReportedAndFoundByItsCookie)
{
    using namespace std::chrono_literals;
    ZelkTest::StateRoot root;
    std::filesystem::create_directories(root.path() + "/dev/serial");
    std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
    ServerTest::registerServer(root);
    for (const char* library : {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_TCPCLIENT_LIBRARY}) {
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(library, true), S_OK) << library;
    }
    const ZelkTest::ScopedEnv rootForServer("ZELK_ROOT", root.path());
    ServerTest::ClientProcess client("cookie-client", "recognition");
    const int32_t server = client.start({});

    // COM7: added, started, and its phone, ready in diagnostic mode, given a cookie.
    Zelk::Outside::SimulatedComPort device("COM7", {0x12345678, 4242, modeDiagnostic});
    ASSERT_TRUE(client.waitForEvent("4:10000:0")) << "COM7 added as port 10000 and running";
    ASSERT_TRUE(device.phone().cookie().waitForWrites(1, 20s));
    const uint64_t cookie = device.phone().cookie().writes().front();
    EXPECT_EQ(device.phone().cookie().cookie(), cookie);
    // The server has recorded it: with the phone's cookie reads answered short, only its record
    // finds COM7 (each ask a round trip through the server, until the write's answer is in).
    device.phone().cookie().setAnswer(Zelk::Outside::PhoneCookie::Request::DiagnosticRead,
                                      Zelk::Outside::PhoneCookie::Answer::Short);
    writeUid(root, cookie);
    std::string recorded;
    for (int ask = 0; ask < 200 && recorded != "uid 00000000 10000"; ++ask) {
        recorded = client.command('a');
    }
    EXPECT_EQ(recorded, "uid 00000000 10000");
    device.phone().cookie().setAnswer(Zelk::Outside::PhoneCookie::Request::DiagnosticRead,
                                      Zelk::Outside::PhoneCookie::Answer::Normal);

    // Switched to download mode, the phone comes back as COM8.
    const size_t written = device.phone().cookie().writes().size();
    device.phone().setMode(modeDownload);
    device.reenumerateAs("COM8");
    ASSERT_TRUE(client.waitForEvent("4:10001:0")) << "COM8 added as port 10001 and running";
    ASSERT_TRUE(client.waitForEvent("14:10000:10001"));
    EXPECT_EQ(device.phone().cookie().writes().size(), written) << "no cookie is written in download mode";

    // Found by its cookie as an array of bytes; a cookie planted in the phone, as a BSTR.
    EXPECT_EQ(client.command('a'), "uid 00000000 10001");
    constexpr uint64_t planted = 0x4847464544434241ull; // "ABCDEFGH"
    device.phone().cookie().plant(planted);
    writeUid(root, planted);
    EXPECT_EQ(client.command('b'), "uid 00000000 10001");

    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
}

} // namespace ServerPhoneRecognitionTest_test
