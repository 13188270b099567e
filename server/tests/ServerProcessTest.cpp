// The program ZelkServer as a process: registration into a state root of its own (the key tree
// of every script, again the same tree, what unregistration leaves), the local server it names
// started through activation, the single-instance lock; the runs that only register, unregister
// or find another instance read the port text file and never write it. (The run of a server
// with its clients: ServerClientsTest.cpp.)
#include "ServerProcess.h"
#include "IniFolderValue.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "Threading/Mutex.h"
#include "com/Activation.h"
#include "com/ErrorInfo.h"
#include "com/rpc/Rpc.h"
#include "contract/TovikServerLib.h"
#include "win32/Errors.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ServerProcessTest_test {

using ServerTest::readFile;
using ServerTest::runServer;
using ServerTest::serverProgram;
using ServerTest::traceMessages;

// The registry below HKEY_CLASSES_ROOT: key path -> (value name -> text); "" is the default
// value. Texts are UTF-8 without their NUL.
using KeyTree = std::map<std::string, std::map<std::string, std::string>>;

void readTree(HKEY key, const std::string& path, KeyTree& tree)
{
    auto& values = tree[path];
    char16_t name[256];
    BYTE data[2048];
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = 256, dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::u16string text(reinterpret_cast<const char16_t*>(data), dataSize / 2);
        while (!text.empty() && text.back() == u'\0') {
            text.pop_back();
        }
        values[platform::toUtf8(std::u16string_view(name, nameSize))] =
            (type == REG_SZ ? "" : "type " + std::to_string(type) + ":") + platform::toUtf8(text);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = 256;
        if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        const std::u16string child(name, nameSize);
        HKEY sub = nullptr;
        ASSERT_EQ(RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
        readTree(sub, (path.empty() ? "" : path + "\\") + platform::toUtf8(child), tree);
        RegCloseKey(sub);
    }
}

KeyTree classesRoot()
{
    KeyTree tree;
    readTree(HKEY_CLASSES_ROOT, "", tree);
    tree.erase("");
    return tree;
}

const std::string appId = "{AAAA3000-AAAA-11D1-9B21-70244CC15901}";
const std::string libId = "{73E70491-EED3-11D3-A096-00805F9B0C38}";

// The keys of one class script, as the scripts' table states them.
struct ClassKeys {
    int script;
    std::string progId, independentProgId, progIdDescription, classDescription, clsid;
    bool programmable, freeThreaded, typeLibrary;
};

const ClassKeys classKeys[] = {
    {101, "Brevanta.TovikServer.1", "Brevanta.TovikServer", "Brevanta.TovikServer Class", "Brevanta.TovikServer Class",
     "{73E70492-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {112, "Brevanta.TovikServerFactory.1", "Brevanta.TovikServerFactory", "Brevanta.TovikServerFactory Class",
     "Brevanta.TovikServerFactory Class", "{73E70495-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {111, "Brevanta.TovikResources.1", "Brevanta.TovikResources", "Brevanta.TovikResources Class",
     "Brevanta.TovikResources Class", "{73E70493-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {103, "Brevanta.ListPC.1", "Brevanta.ListPC", "Brevanta.ListPC Class", "Brevanta.ListPC Class",
     "{73E70499-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {216, "TovikServer.ThreadTraceSnapshot.1", "TovikServer.ThreadTraceSnapshot", "ThreadTraceSnapshot Class",
     "ThreadTraceSnapshot Class", "{A2F017B6-F0B8-4B7D-90F9-D84D3961AABF}", false, false, true},
    {217, "Brevanta.TovikMobileIdent.1", "Brevanta.TovikMobileIdent", "TovikMobileIdent Class",
     "Brevanta.TovikMobileIdent Class", "{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}", false, true, true},
};

// What one class script writes (the bare CLSID key aside).
KeyTree expectedKeys(const ClassKeys& c)
{
    const std::string classKey = "CLSID\\" + c.clsid;
    KeyTree keys;
    keys[c.progId] = {{"", c.progIdDescription}};
    keys[c.progId + "\\CLSID"] = {{"", c.clsid}};
    keys[c.independentProgId] = {{"", c.progIdDescription}};
    keys[c.independentProgId + "\\CurVer"] = {{"", c.progId}};
    if (c.typeLibrary) {
        keys[c.independentProgId + "\\CLSID"] = {{"", c.clsid}};
        keys[classKey + "\\TypeLib"] = {{"", libId}};
    }
    keys[classKey] = {{"", c.classDescription}, {"AppID", appId}};
    keys[classKey + "\\ProgID"] = {{"", c.progId}};
    keys[classKey + "\\VersionIndependentProgID"] = {{"", c.independentProgId}};
    if (c.programmable) {
        keys[classKey + "\\Programmable"] = {};
    }
    keys[classKey + "\\LocalServer32"] = {{"", "\"" + serverProgram + "\""}};
    if (c.freeThreaded) {
        keys[classKey + "\\LocalServer32"]["ThreadingModel"] = "Free";
    }
    return keys;
}

// Keys whose path starts with `prefix` followed by nothing or a backslash.
KeyTree below(const KeyTree& tree, const std::string& prefix)
{
    KeyTree part;
    for (const auto& [path, values] : tree) {
        if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            (path.size() == prefix.size() || path[prefix.size()] == '\\')) {
            part[path] = values;
        }
    }
    return part;
}

TEST(ServerRegistration, RegServerWritesTheKeysOfEveryScriptAndTheTypeLibrary)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(runServer(root, {"-RegServer"}), 0u);
    const KeyTree tree = classesRoot();

    KeyTree everything;
    for (const ClassKeys& c : classKeys) {
        KeyTree written;
        for (const std::string& top : {c.progId, c.independentProgId, "CLSID\\" + c.clsid}) {
            written.merge(below(tree, top));
        }
        EXPECT_EQ(written, expectedKeys(c)) << "script " << c.script;
        everything.merge(written);
    }
    // Script 100, the application id.
    const KeyTree appIdKeys = {{"AppID", {}},
                               {"AppID\\" + appId, {{"", "Brevanta.TovikServer"}}},
                               {"AppID\\TovikServer.exe", {{"AppID", appId}}}};
    EXPECT_EQ(below(tree, "AppID"), appIdKeys);
    everything.merge(KeyTree(appIdKeys));
    everything["CLSID"] = {};

    // The type library, from the program's own path.
    const std::string version = "TypeLib\\" + libId + "\\1.0";
    const std::string folder = serverProgram.substr(0, serverProgram.rfind('/'));
    const KeyTree typeLibrary = {{"TypeLib", {}},
                                 {"TypeLib\\" + libId, {}},
                                 {version, {{"", "Tovik Server Type Library"}}},
                                 {version + "\\409", {}},
                                 {version + "\\409\\win32", {{"", serverProgram}}},
                                 {version + "\\FLAGS", {{"", "0"}}},
                                 {version + "\\HELPDIR", {{"", folder}}}};
    EXPECT_EQ(below(tree, "TypeLib"), typeLibrary);
    everything.merge(KeyTree(typeLibrary));

    EXPECT_EQ(tree, everything) << "nothing else is written";

    // Again: the same tree.
    ASSERT_EQ(runServer(root, {"/regserver"}), 0u);
    EXPECT_EQ(classesRoot(), tree);
}

TEST(ServerRegistration, ProgIdsLeadToTheirClassesThroughCurVer)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(runServer(root, {"-RegServer"}), 0u);
    for (const ClassKeys& c : classKeys) {
        const std::optional<GUID> expected = Com::guidFromString(c.clsid);
        ASSERT_TRUE(expected.has_value());
        for (const std::string& progId : {c.progId, c.independentProgId}) {
            CLSID found{};
            EXPECT_EQ(CLSIDFromProgID(platform::fromUtf8(progId).c_str(), &found), S_OK) << progId;
            EXPECT_TRUE(found == *expected) << progId;
        }
    }
}

TEST(ServerRegistration, UnregServerRemovesTheClassesAndApplicationIdAndKeepsTheTypeLibrary)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(runServer(root, {"-RegServer"}), 0u);
    const KeyTree registered = classesRoot();
    ASSERT_EQ(runServer(root, {"/UnregServer"}), 0u);
    const KeyTree left = classesRoot();

    KeyTree expected = below(registered, "TypeLib");
    expected["AppID"] = {};
    expected["CLSID"] = {};
    EXPECT_EQ(left, expected);
}

TEST(ServerRegistration, TheLocalServerItNamesIsStartedByActivation)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(runServer(root, {"-RegServer"}), 0u);
    // The started server runs in this process's root (not in the one of its inherited
    // environment). The test holds the single-instance lock, so the server that activation starts ends at once
    // with 255: activation reports that exit of the registered program, and what it said.
    Zelk::Threading::Mutex lock("ZELK Global Lock");
    ASSERT_TRUE(lock.Lock(0));
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ThreadTraceSnapshot, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&object));
    EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(object, nullptr);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    const std::string text = platform::toUtf8(description != nullptr ? description : u"");
    SysFreeString(description);
    info->Release();
    EXPECT_NE(text.find(serverProgram), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 255"), std::string::npos) << text;
    // With the last line it wrote to its log, which says why.
    EXPECT_NE(text.find(") without serving the class {A2F017B6-F0B8-4B7D-90F9-D84D3961AABF}: ZelkServer: another "
                        "ZelkServer is running in the state root " +
                        root.path() + "; this one ends."),
              std::string::npos)
        << text;
    EXPECT_TRUE(lock.Unlock());
}

// -h and --help print the command lines and end at once, and so does help asked for as any switch
// is (after '-' or '/', in any case, and "?"); an argument the server does not know is refused
// with them and 2, and so are two switches that exclude each other (a registration that
// activation's -Embedding follows would otherwise run the server). None starts anything: nothing
// is registered, nothing is made in the state root.
TEST(ServerCommandLine, HelpAndRefusalEndBeforeAnythingStarts)
{
    const struct {
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::string err; // before the usage on the error stream; none: the usage is on the output
    } rows[] = {
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-H"}, 0, ""},
        {{"/h"}, 0, ""},
        {{"/?"}, 0, ""},
        {{"-?"}, 0, ""},
        {{"--HELP"}, 0, ""},
        {{"/Help"}, 0, ""},
        {{"--bogus"}, 2, "ZelkServer: unknown option \"--bogus\"\n"},
        {{"/RegServer", "/x"}, 2, "ZelkServer: unknown option \"/x\"\n"},
        {{"-RegServer", "-Embedding"}, 2, "ZelkServer: \"-RegServer\" and \"-Embedding\" cannot be given together\n"},
        {{"/embedding", "-UNREGSERVER"},
         2,
         "ZelkServer: \"/embedding\" and \"-UNREGSERVER\" cannot be given together\n"},
        {{"-RegServer", "/regserver", "-UnregServer"},
         2,
         "ZelkServer: \"-RegServer\" and \"-UnregServer\" cannot be given together\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.front() + " " + std::to_string(row.arguments.size()));
        ZelkTest::StateRoot root;
        const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, serverProgram, row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode);
        const std::string& usage = row.exitCode == 0 ? run.out : run.err;
        const std::string& other = row.exitCode == 0 ? run.err : run.out;
        ASSERT_EQ(usage.rfind(row.err, 0), 0u) << usage;
        EXPECT_EQ(usage.find("usage: ZelkServer [-RegServer | -UnregServer]\n"), row.err.size()) << usage;
        for (const char* option : {"\n  -RegServer ", "\n  -UnregServer ", "\n  -h, --help "}) {
            EXPECT_NE(usage.find(option), std::string::npos) << option;
        }
        EXPECT_EQ(other, "");
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/registry")) << "the registry was opened";
    }
}

// ZelkRegComponent keeps a library's path in the registry as UTF-16: a path that is not UTF-8
// would be kept as another path, so it is refused, shown escaped, with 2, and nothing is
// registered.
TEST(RegComponentCommandLine, ALibraryPathThatIsNoTextIsRefused)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string library = folder.native("serial\xff.so");
    std::filesystem::copy_file(ZELK_SERIALPORT_LIBRARY, library);
    const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, ZELK_REGCOMPONENT_PROGRAM, {library});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.err, "ZelkRegComponent: refused argument \"" + folder.native("serial") +
                           "\\xFF.so\": not UTF-8 text (names are read as UTF-8)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/registry")) << "the registry was opened";
}

// A registry database that cannot be read is said once, with its file and what to do, and left
// as it is; the registration fails with an exit code that says so.
TEST(ServerRegistration, ADamagedRegistryDatabaseIsReportedOnceAndLeftAsItIs)
{
    ZelkTest::StateRoot root;
    const std::string database = root.path() + "/registry/registry.db";
    std::filesystem::create_directories(root.path() + "/registry");
    const std::string damaged(4096, 'x');
    std::ofstream(database, std::ios::binary) << damaged;
    for (const char* mode : {"-RegServer", "-UnregServer"}) {
        SCOPED_TRACE(mode);
        const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, serverProgram, {mode});
        EXPECT_EQ(run.exitCode, 1u);
        const std::string report = "ZelkServer: the registry database " + database +
                                   " cannot be read (file is not a database); it was left as it is. Move it aside "
                                   "(mv \"" +
                                   database + "\" \"" + database +
                                   ".damaged\") and register again (bash " ZELK_SOURCE_DIR
                                   "/scripts/run.sh registers everything; what it held is lost), or put back a "
                                   "copy of it.\n";
        EXPECT_EQ(run.err.find(report), 0u) << run.err;
        EXPECT_EQ(run.err.find("registry database", report.size()), std::string::npos) << "said once: " << run.err;
        EXPECT_NE(run.err.find(std::string("ZelkServer: ") + mode + " failed, HR = 0x800703F7\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(readFile(database), damaged);
    }
}

// A file the server cannot read is said on the terminal, once and in the words of its message;
// the library's throw traces on the way are a developer's: they go to the trace that
// ZELK_DEBUG_OUTPUT names and never to the terminal.
TEST(ServerStart, ADamagedFileIsSaidOnTheTerminalAndItsThrowTracesGoOnlyToTheTrace)
{
    struct Row {
        const char* name;
        const char* file;    // in the root, written with damaged bytes
        const char* message; // what the terminal says of it
        const char* thrown;  // a throw trace the trace holds
    };
    const Row rows[] = {
        {"a damaged registry", "registry/registry.db", "ZelkServer: the registry database ",
         "Throwing Win32::Exception("},
        {"a damaged phone-pattern file", "data/Brevanta/ZELK/DriverData.config", "ZelkServer: the phone-pattern file ",
         "Throwing Lang::Exception("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZelkTest::StateRoot root;
        ZelkTest::TempFolder folder;
        const std::string path = root.path() + "/" + row.file;
        std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
        const std::string trace = folder.native("trace.txt");
        const std::string errors = folder.native("errors.txt");
        ServerTest::RunningServer server(root, {}, trace, {}, errors);
        ASSERT_TRUE(server.waitForTrace("TOVIK Server: running"));
        EXPECT_NE(server.stop(), ~0u) << "ended at SIGTERM";

        const std::string said = readFile(errors);
        EXPECT_NE(said.find(row.message), std::string::npos) << said;
        EXPECT_EQ(said.find("Throwing"), std::string::npos) << said;
        EXPECT_EQ(said.find("\n\n"), std::string::npos) << "no blank line: " << said;
        EXPECT_NE(readFile(trace).find(row.thrown), std::string::npos);
    }
}

// A second instance says why and where, and nothing else: it ends before it starts a desktop
// (here one that cannot be opened, which a start would report).
TEST(ServerInstance, ASecondInstanceSaysWhyAndEndsWith255AfterAboutOneSecond)
{
    ZelkTest::StateRoot root;
    const ZelkTest::ScopedEnv display("DISPLAY", ":65001");
    const ZelkTest::ScopedEnv wayland("WAYLAND_DISPLAY");
    const ZelkTest::ScopedEnv withWindows("ZELK_HEADLESS");
    Zelk::Threading::Mutex lock("ZELK Global Lock");
    ASSERT_TRUE(lock.Lock(0));
    const auto start = std::chrono::steady_clock::now();
    const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, serverProgram, {});
    EXPECT_EQ(run.exitCode, 255u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The user is told why, and where.
    EXPECT_EQ(run.err, "ZelkServer: another ZelkServer is running in the state root " + root.path() +
                           "; this one ends. Stop that one first, or give this one a root of its own (ZELK_ROOT).\n");
    EXPECT_TRUE(lock.Unlock());
}

TEST(ServerStart, RegistrationTracesItsStepsAndNeedsNoLock)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string trace = folder.native("trace.txt");
    Zelk::Threading::Mutex lock("ZELK Global Lock");
    ASSERT_TRUE(lock.Lock(0)); // a running server does not stop a registration
    EXPECT_EQ(runServer(root, {"-RegServer"}, trace), 0u);
    const std::vector<std::string> expected = {
        "TOVIK Server: starting",    "TOVIK Server: verifying system",
        "TOVIK Server: registering", "TOVIK Server: terminating the module",
        "TOVIK Server terminating",
    };
    EXPECT_EQ(traceMessages(readFile(trace)), expected);
    EXPECT_TRUE(lock.Unlock());
}

TEST(ServerPersistence, RegistrationAndASecondInstanceNeverWriteThePortTextFile)
{
    namespace fs = std::filesystem;
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    // Not in normalised form, so that any save would show; dated in the past, so that any
    // write would move the time.
    const std::string fixture = "rectype=comment, comment=\"as it was\"\nrectype=port, port=com4, state=1\n";
    folder.write("ZELK_Server.ini", fixture);
    const fs::file_time_type before = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(folder.native("ZELK_Server.ini"), before);
    ServerTest::setIniFolder(folder.windows() + u"\\");

    EXPECT_EQ(runServer(root, {"-RegServer"}), 0u);
    EXPECT_EQ(runServer(root, {"-UnregServer"}), 0u);
    {
        Zelk::Threading::Mutex lock("ZELK Global Lock");
        ASSERT_TRUE(lock.Lock(0));
        EXPECT_EQ(runServer(root, {}), 255u);
        EXPECT_TRUE(lock.Unlock());
    }
    EXPECT_EQ(readFile(folder.native("ZELK_Server.ini")), fixture);
    EXPECT_EQ(fs::last_write_time(folder.native("ZELK_Server.ini")), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ZELK_Server.ini"});
}

} // namespace ServerProcessTest_test
