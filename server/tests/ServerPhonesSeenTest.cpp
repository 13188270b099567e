// What a server run without a window shows of its phones: ZelkServer itself (the serial-port and
// phone libraries registered in a root of the test's own, the device monitor's data folder made)
// and a simulated phone linked as COM7 of the directory source. Its folder made only after the
// server started, the phone is added all the same; and the events log says, in one line each,
// the phone found on its port with its mode, ESN and model, and the phone gone. Each step waits
// for its line in the server's trace, which the server writes after the events log's.
#include "ServerProcess.h"

#include "phonesim/SimulatedComPort.h"

#include "testing/TempFolder.h"

#include "packet/ComponentLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ServerPhonesSeenTest_test {

using ServerTest::readFile;

constexpr Zelk::Outside::SimulatedPhone::Identity phoneIdentity{0x12345678, 4242, modeDiagnostic};
const std::string foundLine = "phone on COM7 (port 10000): mode Diagnostic, ESN 0x12345678, model 4242";
const std::string goneLine = "phone gone from COM7 (port 10000)";

class ServerPhonesSeen : public ::testing::Test {
protected:
    ServerPhonesSeen()
    {
        std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
        ServerTest::registerServer(root);
        for (const char* library : {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY}) {
            EXPECT_EQ(Zelk::Outside::registerLibraryFile(library, true), S_OK) << library;
        }
    }

    // The lines of the server's events log.
    std::vector<std::string> eventsLog() const
    {
        std::istringstream text(readFile(root.path() + "/log/ZelkServer.events.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    bool logged(const std::string& line) const
    {
        const std::vector<std::string> lines = eventsLog();
        return std::count(lines.begin(), lines.end(), line) == 1;
    }

    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string trace = folder.native("trace.txt");
};

TEST_F(ServerPhonesSeen, APhoneInAFolderMadeAfterTheServerStartedIsAdded)
{
    ASSERT_FALSE(std::filesystem::exists(root.path() + "/dev/serial"));
    ServerTest::RunningServer server(root, {}, trace);
    ASSERT_TRUE(server.waitForTrace("TOVIK Server: running"));

    // The simulated phone makes dev/serial as it links its port.
    Zelk::Outside::SimulatedComPort device("COM7", phoneIdentity);
    EXPECT_TRUE(server.waitForTrace("Starting port 10000 at physical port COM7"));
    EXPECT_TRUE(server.waitForTrace(foundLine));
    EXPECT_EQ(server.stop(), 0u);
}

TEST_F(ServerPhonesSeen, TheEventsLogSaysEachPhoneFoundWithItsModeEsnAndModelAndGone)
{
    std::filesystem::create_directories(root.path() + "/dev/serial");
    ServerTest::RunningServer server(root, {}, trace);
    ASSERT_TRUE(server.waitForTrace("TOVIK Server: running"));
    {
        Zelk::Outside::SimulatedComPort device("COM7", phoneIdentity);
        ASSERT_TRUE(server.waitForTrace(foundLine));
        EXPECT_TRUE(logged(foundLine));
        EXPECT_FALSE(logged(goneLine));
    }
    ASSERT_TRUE(server.waitForTrace(goneLine));
    EXPECT_TRUE(logged(foundLine)) << "said once";
    EXPECT_TRUE(logged(goneLine));
    EXPECT_EQ(server.stop(), 0u);
}

} // namespace ServerPhonesSeenTest_test
