// The mobile identification component from a client process: the client activates the
// server (the registered ZelkServer program), reaches ITovikMobileIdent through
// ITovikResources2::GetITovikMobileIdent and compares what arrives with the answers of an object
// of its own, in process. The client frees every block it receives: in a build with
// LeakSanitizer it checks itself for leaks at its end, and a client that forgets one record is
// reported; the server's own report at its end would land in its log.
//
// The client is the role "mobileident-client" of this test program ("free", or "forget" to
// keep one record); it reports each answer to the test as a line.
#include "ServerProcess.h"

#include "testing/Child.h"
#include "testing/LeakCheck.h"
#include "testing/TempFolder.h"

#include "TovikMobileIdent.h"

#include "com/Apartment.h"
#include "com/Ref.h"
#include "contract/Records.h"
#include "contract/TovikServerLib.h"
#include "win32/Errors.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ServerMobileIdentTest_test {

using ServerTest::hex;
using ServerTest::narrow;
using ServerTest::readLine;
using ServerTest::say;

// Every field of a record, its parts included ("-" for a null part).
std::string describe(const MobileId& r)
{
    std::ostringstream out;
    out << r.nID << " [" << narrow(r.Name) << "] " << r.vekraType << " " << r.form;
    auto list = [&out](const char* name, const auto* part, auto write) {
        out << " " << name;
        if (part == nullptr) {
            out << "-";
            return;
        }
        out << part->nEntries << ":";
        for (ULONG i = 0; i < part->nEntries; ++i) {
            write(i);
        }
    };
    list("esn", r.pESN, [&](ULONG i) { out << " " << r.pESN->pair[i].esnLow << "-" << r.pESN->pair[i].esnHigh; });
    list("sp", r.pSP, [&](ULONG i) { out << " " << r.pSP->entries[i]; });
    list("dl", r.pDL, [&](ULONG i) { out << " " << r.pDL->entries[i]; });
    list("banned", r.pBanned, [&](ULONG i) {
        const stDiagCmdDefine& c = r.pBanned->entries[i];
        out << " " << unsigned(c.cmdCode) << "/" << unsigned(c.subsysId) << "/" << c.subsysCmdCode;
    });
    out << " flash";
    if (r.pFlash == nullptr) {
        out << "-";
    } else {
        out << " " << r.pFlash->devType << "/" << r.pFlash->imgType << "/" << narrow(r.pFlash->flashPrgName);
    }
    return out.str();
}

// ---- The client's role ----

// The thread's error information as "<source> | <description>" ("none" when there is none).
std::string errorInfoLine()
{
    Com::Ref<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return "none";
    }
    BSTR source = nullptr;
    BSTR description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    const std::string line = narrow(source) + " | " + narrow(description);
    SysFreeString(source);
    SysFreeString(description);
    return line;
}

// The checks against the component in the server (`remote`) and an object of this process. With
// `forget`, the record of the first row's look-up is never freed.
void compare(ITovikMobileIdent* remote, ITovikMobileIdent* local, bool forget)
{
    ULONG count = 0;
    ULONG localCount = 0;
    const HRESULT countHr = remote->get_DeviceCount(&count);
    local->get_DeviceCount(&localCount);
    say("count " + hex(countHr) + " " + std::to_string(count) + " " + std::to_string(localCount));

    // The whole table with every part, by the bulk copy and row by row.
    std::vector<MobileId> crossed(count);
    std::vector<MobileId> own(localCount);
    ULONG fetched = 0;
    ULONG localFetched = 0;
    const HRESULT bulkHr = remote->CoBulkStructCopy(0, count, crossed.data(), &fetched, 31);
    local->CoBulkStructCopy(0, localCount, own.data(), &localFetched, 31);
    int32_t bulkDiffer = 0;
    int32_t oneDiffer = 0;
    std::string firstDifference = "none";
    for (ULONG i = 0; i < fetched && i < localFetched; ++i) {
        const std::string expected = describe(own[i]);
        const std::string got = describe(crossed[i]);
        if (got != expected) {
            ++bulkDiffer;
            if (firstDifference == "none") {
                firstDifference = got + " <> " + expected;
            }
        }
        MobileId one{};
        const ULONG esn = own[i].pESN != nullptr ? own[i].pESN->pair[0].esnLow : 0;
        const HRESULT hr = remote->GetDeviceMobileId(own[i].nID, esn, 31, &one);
        if (hr != S_OK || describe(one) != expected) {
            ++oneDiffer;
            if (firstDifference == "none") {
                firstDifference = hex(hr) + " " + describe(one) + " <> " + expected;
            }
        }
        if (!forget || i != 0) {
            FreeMobileId(one);
        }
    }
    say("table " + hex(bulkHr) + " " + std::to_string(fetched) + " " + std::to_string(localFetched) + " differ " +
        std::to_string(bulkDiffer) + " " + std::to_string(oneDiffer));
    say("first difference " + firstDifference);
    for (auto& r : crossed) {
        FreeMobileId(r);
    }
    for (auto& r : own) {
        FreeMobileId(r);
    }

    // Flags 0: the four plain fields, as in process, and no parts.
    MobileId plain{};
    MobileId localPlain{};
    const HRESULT plainHr = remote->GetDeviceMobileId(1, 0, 0, &plain);
    local->GetDeviceMobileId(1, 0, 0, &localPlain);
    say("plain " + hex(plainHr) + " " + describe(plain));
    say("plain here " + describe(localPlain));
    FreeMobileId(plain);
    FreeMobileId(localPlain);

    // An unknown model id: E_FAIL with the error information of the server.
    MobileId missing{};
    const HRESULT missingHr = remote->GetDeviceMobileId(0, 0, 31, &missing);
    say("unknown " + hex(missingHr) + " " + errorInfoLine() + " " + describe(missing));
    FreeMobileId(missing);

    // Copies: one more than the table, a start at the end, nothing.
    struct Copy {
        ULONG iStart, nEntries;
    };
    for (const Copy& c : {Copy{0, count + 1}, Copy{count, 1}, Copy{0, 0}}) {
        std::vector<MobileId> records(c.nEntries + 1);
        ULONG got = 12345;
        const HRESULT hr = remote->CoBulkStructCopy(c.iStart, c.nEntries, records.data(), &got, 31);
        say("copy " + std::to_string(c.iStart) + "+" + std::to_string(c.nEntries) + " " + hex(hr) + " " +
            std::to_string(got));
        for (auto& r : records) {
            FreeMobileId(r);
        }
    }

    // The programmers' descriptions in programmer order, and their names.
    StringVector list{};
    StringVector localList{};
    const HRESULT listHr = remote->GetFlashPrgDescList(&list);
    local->GetFlashPrgDescList(&localList);
    std::string texts;
    int32_t textsDiffer = 0;
    for (ULONG i = 0; i < list.nEntries; ++i) {
        const std::string text = narrow(list.text[i]);
        if (i >= localList.nEntries || text != narrow(localList.text[i])) {
            ++textsDiffer;
        }
        if (text == "Reserved (1)") {
            texts += " placeholder " + std::to_string(i);
        }
    }
    say("descriptions " + hex(listHr) + " " + std::to_string(list.nEntries) + " " + std::to_string(localList.nEntries) +
        " differ " + std::to_string(textsDiffer) + texts);
    FreeStringVector(list);
    FreeStringVector(localList);

    BSTR a = nullptr;
    BSTR b = nullptr;
    BSTR here = nullptr;
    const HRESULT aHr = remote->GetFlashPrgName(56, &a);
    const HRESULT bHr = remote->GetFlashPrgName(52, &b);
    local->GetFlashPrgName(56, &here);
    say("names " + hex(aHr) + " " + hex(bHr) + " " + (narrow(a) == narrow(b) ? "same" : "differ") + " " +
        (narrow(a) == narrow(here) ? "as here" : "not as here") + " " + (narrow(a).empty() ? "empty" : "filled"));
    SysFreeString(a);
    SysFreeString(b);
    SysFreeString(here);
    BSTR none = nullptr;
    say("name 87 " + hex(remote->GetFlashPrgName(87, &none)) + " " + narrow(none));
    SysFreeString(none);
}

int mobileIdentClientRole(const std::string& mode)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Com::Ref<ITovikServer> server = ServerTest::activateServer();
    if (!server) {
        return 1;
    }
    say("running " + hex(server->WaitForServerRunning(0)));
    BSTR clientName = SysAllocString(u"mobile ident client");
    SHORT self = 0;
    HRESULT hr = server->ClientRegister(clientName, nullptr, static_cast<LONG>(::getpid()), 1, &self);
    SysFreeString(clientName);
    say("registered " + hex(hr));
    {
        Com::Ref<ITovikResources> registry;
        Com::Ref<ITovikResources2> registry2;
        Com::Ref<ITovikMobileIdent> remote;
        hr = server->GetITovikResources(&registry);
        if (SUCCEEDED(hr)) {
            hr = registry->QueryInterface(&registry2);
        }
        if (SUCCEEDED(hr)) {
            hr = registry2->GetITovikMobileIdent(&remote);
        }
        say("reached " + hex(hr));
        Com::Ref<ITovikMobileIdent> local;
        const HRESULT localHr = CTovikMobileIdent::CreateInstance(&local);
        say("here " + hex(localHr));
        if (remote && local) {
            compare(remote.get(), local.get(), mode == "forget");
        }
    }
    say("unregistered " + hex(server->ClientUnregister(self)));
    server = nullptr;
    CoUninitialize();
    say(std::string("leaks ") + (ZelkTest::checkLeaksNow("mobileident-client") ? "found" : "none"));
    return 0;
}
const ZelkTest::ChildRole mobileIdentClientEntry("mobileident-client", mobileIdentClientRole);

// ---- The test's side ----

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The lines up to the first one that begins with `prefix`, which it answers ("" when none came).
std::string skipTo(ZelkTest::Child& client, const std::string& prefix)
{
    for (;;) {
        const std::string line = readLine(client);
        if (line.empty() || startsWith(line, prefix)) {
            return line;
        }
    }
}

TEST(ServerMobileIdent, AClientProcessGetsThroughTheRegistryTheAnswersOfAnObjectInProcess)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ZelkTest::Child client("mobileident-client", "free");

    const std::string serverLine = readLine(client);
    ASSERT_TRUE(startsWith(serverLine, "server ")) << serverLine;
    const int32_t server = std::stoi(serverLine.substr(7));
    EXPECT_GT(server, 0);
    EXPECT_EQ(readLine(client), "running 00000000");
    EXPECT_EQ(readLine(client), "registered 00000000");
    EXPECT_EQ(readLine(client), "reached 00000000");
    EXPECT_EQ(readLine(client), "here 00000000");

    // The row count, and every row with every part equal to the in-process answer.
    EXPECT_EQ(readLine(client), "count 00000000 329 329");
    EXPECT_EQ(readLine(client), "table 00000000 329 329 differ 0 0");
    EXPECT_EQ(readLine(client), "first difference none");

    // Flags 0: the plain fields of the in-process answer and five null parts.
    const std::string plain = readLine(client);
    const std::string plainHere = readLine(client);
    ASSERT_TRUE(startsWith(plain, "plain 00000000 ")) << plain;
    ASSERT_TRUE(startsWith(plainHere, "plain here ")) << plainHere;
    EXPECT_EQ(plain.substr(15), plainHere.substr(11));
    EXPECT_NE(plain.find(" esn- sp- dl- banned- flash-"), std::string::npos) << plain;
    EXPECT_TRUE(startsWith(plain, "plain 00000000 1 [")) << plain;

    // An unknown model id: E_FAIL, the container's text with the class's ProgID, and a zeroed record.
    EXPECT_EQ(readLine(client), "unknown 80004005 Brevanta.TovikMobileIdent.1 | MobileIdContainer(191) "
                                "0 [<null>] 0 0 esn- sp- dl- banned- flash-");

    EXPECT_EQ(readLine(client), "copy 0+330 00000001 329");
    EXPECT_EQ(readLine(client), "copy 329+1 00000001 0");
    EXPECT_EQ(readLine(client), "copy 0+0 00000000 0");

    EXPECT_EQ(readLine(client), "descriptions 00000000 87 87 differ 0 placeholder 14");
    EXPECT_EQ(readLine(client), "names 00000000 00000000 same as here filled");
    EXPECT_EQ(readLine(client), "name 87 80004005 <null>");

    // The client freed every block: with LeakSanitizer its check finds nothing and writes no report.
    EXPECT_EQ(readLine(client), "unregistered 00000000");
    EXPECT_EQ(readLine(client), "leaks none");
    const auto clientId = static_cast<int32_t>(GetProcessId(client.process()));
    EXPECT_EQ(client.finish(), 0u);
    EXPECT_EQ(ZelkTest::leakReport(root.path(), "mobileident-client", clientId), "");

    // Its leaving stopped the server, which ended without a sanitizer report of its own.
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(ServerTest::startedServerOutput(root).find("Sanitizer"), std::string::npos)
        << ServerTest::startedServerOutput(root);
}

// The same client keeping one record of a look-up with every part: its leak check finds it, and
// the report (the record's blocks, from the calls' unmarshaling in the client) reaches the test.
TEST(ServerMobileIdent, ARecordTheClientForgetsIsReportedAsItsLeak)
{
    if (!ZelkTest::leakChecksBuilt()) {
        GTEST_SKIP() << ZelkTest::noLeakCheckReason;
    }
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ZelkTest::Child client("mobileident-client", "forget");
    const std::string serverLine = readLine(client);
    ASSERT_TRUE(startsWith(serverLine, "server ")) << serverLine;
    const int32_t server = std::stoi(serverLine.substr(7));
    EXPECT_EQ(skipTo(client, "table "), "table 00000000 329 329 differ 0 0");
    EXPECT_EQ(skipTo(client, "leaks "), "leaks found");
    const auto clientId = static_cast<int32_t>(GetProcessId(client.process()));
    EXPECT_EQ(client.finish(), 0u);
    const std::string report = ZelkTest::leakReport(root.path(), "mobileident-client", clientId);
    EXPECT_NE(report.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << report;
    EXPECT_NE(report.find("Direct leak of "), std::string::npos) << report;
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
}

} // namespace ServerMobileIdentTest_test
