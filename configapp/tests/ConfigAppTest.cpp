// The application object and its automation class in the test process: the "Config" value, the
// automation class's registration and its start switches, the user guide and the log folder
// through a recording opener, and the automation object holding the main dialog.
#include "RecordingOpener.h"
#include "Resource.h"
#include "TovikConfig.h"
#include "TovikConfigAppDlg.h"
#include "TovikConfigAppDlgAutoProxy.h"

#include "listcontrols/ListControls.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "ui/tests/UiTest.h"
#include "win32/process/Root.h"
#include "win32/process/Shell.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfigAppTest_test {

using ZelkTest::RecordingOpener;

// The application with the program's path of the test's choosing.
class TestApp : public CTovikConfig {
public:
    explicit TestApp(std::string path) : programPath(std::move(path)) {}
    // The paths under test follow from this one: it is what WriteConfigKey() stores, and the guide
    // is looked for in Documents beside its bin folder.
    CString ProgramFilePath() const override { return CString(programPath.c_str()); }
    std::string programPath;
};

class ConfigAppTest : public ::testing::Test {
protected:
    // The message box log is shared by the whole process, so boxes from an earlier test would
    // spoil the counts below.
    void SetUp() override { platform::ui::clearLogs(); }

    ZelkTest::StateRoot root;
    ZelkTest::TempFolder install; // <install>/bin/ZelkConfigApp, <install>/Documents
};

TEST_F(ConfigAppTest, TheConfigValueHoldsTheProgramsPathWithItsNul)
{
    TestApp app(install.native("bin/ZelkConfigApp"));
    app.WriteConfigKey();
    app.WriteConfigKey(); // a second start leaves the same value
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanta\\ZELK\\2.0\\Config", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The value is read through the narrow call, so `size` comes back in bytes of the same
    // encoding as the path. The null value name selects the key's unnamed default value.
    char data[512] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const std::string expected = install.native("bin/ZelkConfigApp");
    // The stored size counts the terminating NUL: a path of 20 bytes gives 21.
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(std::string(data), expected);
}

TEST_F(ConfigAppTest, TheAutomationRegistrationServesTheProgIdAsALocalServer)
{
    // Registering twice shows that a second run succeeds over the keys the first one left.
    ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));
    ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(tovikConfigAppProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TovikConfigApp);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{68378DD3-EC38-11D1-885C-00805F0D391E}\\LocalServer32", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char16_t text[1024] = {};
    // The registry call takes the size in bytes, here 2048 for 1024 UTF-16 units.
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::u16string command(text);
    // " /Automation" is 12 units long. The check comes first because with a shorter command size()
    // - 12 would wrap round and substr would throw; it also demands that something stands before
    // the switch.
    ASSERT_GT(command.size(), 12u);
    EXPECT_EQ(command.substr(command.size() - 12), u" /Automation");
}

TEST_F(ConfigAppTest, TheAutomationSwitchesAreRecognisedInAnyCase)
{
    struct Case {
        std::vector<const char*> argv;
        bool automated;
    };
    // A switch needs a single '-' or '/' and the whole word: the bare word, a shortened one, a
    // double dash and a lone dash all fail. One matching argument is enough, and "p" stands in the
    // program name's place.
    const Case cases[] = {
        {{"p", "-Embedding"}, true},
        {{"p", "/embedding"}, true},
        {{"p", "-AUTOMATION"}, true},
        {{"p", "/Automation", "-Embedding"}, true},
        {{"p"}, false},
        {{"p", "Embedding"}, false},
        {{"p", "-Embed"}, false},
        {{"p", "--Embedding"}, false},
        {{"p", "-"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(AfxRunEmbeddedOrAutomated(static_cast<int>(c.argv.size()), c.argv.data()), c.automated);
    }
}

// The command line before anything starts: the switches of activation run the program, -h and
// --help (and help as any switch is written: after '-' or '/', in any case, or "?") print the
// usage and end with 0, anything else is refused with it and 2.
TEST_F(ConfigAppTest, TheCommandLineRunsPrintsTheUsageOrRefuses)
{
    struct Case {
        std::vector<const char*> arguments; // argv[1] on
        // Empty means the program should go on and start; otherwise it holds the exit status.
        std::optional<int> ended;
        std::string err; // what the error stream starts with
    };
    const std::string usage = "usage: ZelkConfigApp\n";
    // Where arguments mix, an unknown one wins over help already seen: "-h" "-y" is refused and
    // names "-y". Help in turn wins over an activation switch, and an empty argument is refused
    // like an unknown word.
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{"-Embedding"}, std::nullopt, ""},
        {{"/automation", "-EMBEDDING"}, std::nullopt, ""},
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-Embedding", "--help"}, 0, ""},
        {{"-H"}, 0, ""},
        {{"/h"}, 0, ""},
        {{"/?"}, 0, ""},
        {{"-hh"}, 2, "ZelkConfigApp: unknown option \"-hh\"\n" + usage},
        {{"--bogus"}, 2, "ZelkConfigApp: unknown option \"--bogus\"\n" + usage},
        {{"x.txt", "-Embedding"}, 2, "ZelkConfigApp: unknown option \"x.txt\"\n" + usage},
        {{"-Embed"}, 2, "ZelkConfigApp: unknown option \"-Embed\"\n" + usage},
        {{""}, 2, "ZelkConfigApp: unknown option \"\"\n" + usage},
        {{"-h", "-y"}, 2, "ZelkConfigApp: unknown option \"-y\"\n" + usage},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"ZelkConfigApp"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const std::optional<int> ended = ConfigAppArguments(static_cast<int>(argv.size()), argv.data());
        // Both captures end before the checks run, so a failure message from the test itself does
        // not land in the captured text.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ended, c.ended);
        // Only the start is compared, so an empty c.err matches whatever was written; the cases
        // that must stay silent are checked for an empty stream further down.
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        // An empty optional does not equal 0, so the cases that go on to run take the else branch
        // with the refused ones, and neither may write to standard output.
        if (c.ended == 0) {
            // rfind with position 0 can match only at the very start, which makes this a "starts
            // with" test.
            EXPECT_EQ(out.rfind(usage, 0), 0u) << out;
            EXPECT_NE(out.find("\n  -Embedding, -Automation\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\n  -h, --help "), std::string::npos) << out;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(out, "");
        }
        if (!c.ended) {
            EXPECT_EQ(err, "");
        }
    }
}

// ---- Help and the log folder ----

TEST_F(ConfigAppTest, APresentGuideIsOpened)
{
    std::filesystem::create_directories(install.native("Documents"));
    std::ofstream(install.native("Documents/ZelkUserGuide.pdf")) << "%PDF-1.4\n";
    // The recorder is in place before the help call, so the path handed to the opener can be read
    // back with next().
    RecordingOpener opener;
    TestApp app(install.native("bin/ZelkConfigApp"));
    app.OnHelpTopics();
    EXPECT_EQ(opener.next(), install.native("Documents/ZelkUserGuide.pdf"));
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

// The guide the build makes lies where the built program looks for it, and is a PDF file.
TEST_F(ConfigAppTest, TheBuiltProgramFindsTheBuiltGuide)
{
    const std::filesystem::path program = ZELK_CONFIGAPP_PROGRAM;
    // Two steps up from the program, then down again: <dir>/bin/ZelkConfigApp leads to
    // <dir>/Documents/ZelkUserGuide.pdf.
    const std::filesystem::path guide = program.parent_path().parent_path() / "Documents" / "ZelkUserGuide.pdf";
    std::ifstream file(guide, std::ios::binary);
    ASSERT_TRUE(file) << guide << " was not built";
    // Zeroed first, so a file shorter than five bytes leaves NULs behind and fails the comparison.
    char magic[5] = {};
    file.read(magic, 5);
    EXPECT_EQ(std::string(magic, 5), "%PDF-");
    RecordingOpener opener;
    TestApp app(program.string());
    app.OnHelpTopics();
    EXPECT_EQ(opener.next(), guide.string());
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

TEST_F(ConfigAppTest, AGuideThatCannotBeOpenedShowsTheFailure)
{
    // The opener: "" the desktop's own (xdg-open), looked up in a PATH that has none.
    struct Case {
        const char* what;
        bool guidePresent;
        const char* opener;
        std::string reason;
    };
    ZelkTest::TempFolder emptyPath;
    // With PATH naming just an empty folder, xdg-open is not found even on a machine that has it.
    // `path` is declared after the folder and so is destroyed before it.
    const ZelkTest::ScopedEnv path("PATH", emptyPath.native(""));
    // The first case names an opener that should exist, so its failure comes from the guide; the
    // other two have the guide and fail on the opener.
    const Case cases[] = {
        {"no guide", false, "/bin/true", "its folder does not exist"},
        {"no opener", true, "", "no program opens it: the desktop's opener xdg-open was not found"},
        {"an opener that is not there", true, "/nowhere/opener",
         "no program opens it: the desktop's opener /nowhere/opener was not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::clearLogs();
        // Each case gets a folder of its own, so a guide written for one cannot be found by
        // another.
        ZelkTest::TempFolder place;
        if (c.guidePresent) {
            std::filesystem::create_directories(place.native("Documents"));
            std::ofstream(place.native("Documents/ZelkUserGuide.pdf")) << "%PDF-1.4\n";
        }
        platform::setShellOpener(c.opener);
        TestApp app(place.native("bin/ZelkConfigApp"));
        app.OnHelpTopics();
        // Reset before the first ASSERT: a failed ASSERT leaves the test at once, and the opener
        // would stay set for later tests.
        platform::setShellOpener({});
        const auto boxes = platform::ui::messageBoxLog();
        ASSERT_EQ(boxes.size(), 1u);
        const std::u16string text = boxes[0].text;
        // The file is named as the system writes it, and why it did not open.
        EXPECT_EQ(text, u"Help File Launch Failed. " + platform::fromUtf8(place.native("Documents/ZelkUserGuide.pdf")) +
                            u" could not be launched: " + platform::fromUtf8(c.reason) + u".");
        // The mask drops the button bits of the box's type and leaves the icon.
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    }
}

TEST_F(ConfigAppTest, TheLogFolderIsMadeAndOpened)
{
    RecordingOpener opener;
    TestApp app(install.native("bin/ZelkConfigApp"));
    app.OnOpenLogFileDirectory();
    // Neither level below the data folder is made by the test; the command has to create both
    // before it can open the inner one.
    const std::string inner = platform::stateDir("data") + "/Brevanta/ZELK";
    EXPECT_TRUE(std::filesystem::is_directory(inner));
    EXPECT_EQ(opener.next(), inner);
    app.OnOpenLogFileDirectory(); // both present: opened again
    EXPECT_EQ(opener.next(), inner);
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

TEST_F(ConfigAppTest, ALogFolderThatCannotBeOpenedIsReportedWithTheReason)
{
    platform::setShellOpener("/nowhere/opener");
    TestApp app(install.native("bin/ZelkConfigApp"));
    app.OnOpenLogFileDirectory();
    // The opener setting is process-wide, so it is put back before any check can end the test.
    platform::setShellOpener({});
    const std::string inner = platform::stateDir("data") + "/Brevanta/ZELK";
    // Making the folder and opening it are separate steps: the folder stays even though no program
    // could show it.
    EXPECT_TRUE(std::filesystem::is_directory(inner));
    const auto boxes = platform::ui::messageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, platform::fromUtf8("The log file folder " + inner +
                                                " could not be opened: no program opens it: the desktop's opener "
                                                "/nowhere/opener was not found."));
    EXPECT_EQ(boxes[0].caption, u"Error!");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(ConfigAppTest, ALogFolderThatCannotBeMadeIsReportedAndNothingOpens)
{
    const std::string data = platform::stateDir("data");
    std::filesystem::create_directories(data);
    // A plain file named Brevanta blocks the creation of Brevanta/ZELK. The temporary stream
    // closes at the end of the statement, so the file is there before the command runs.
    std::ofstream(data + "/Brevanta") << "a file where the folder should be";
    TestApp app(install.native("bin/ZelkConfigApp"));
    app.OnOpenLogFileDirectory();
    const auto boxes = platform::ui::messageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Error!");
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    // A path that leads through a plain file counts as not existing, so this gives false rather
    // than throwing.
    EXPECT_FALSE(std::filesystem::exists(data + "/Brevanta/ZELK"));
}

// ---- The automation object ----

class AutomationTest : public ConfigAppTest {
protected:
    void SetUp() override
    {
        ConfigAppTest::SetUp();
        CTovikConfigAppDlg::Services services;
        // Creating a COM server through the dialog's services fails as "class not registered", in
        // the per-interface result as well as in the return value, so these tests need no
        // registered servers.
        services.createInstanceEx = [](REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI* results) {
            results[0].hr = REGDB_E_CLASSNOTREG;
            return REGDB_E_CLASSNOTREG;
        };
        dialog = std::make_unique<CTovikConfigAppDlg>(nullptr, services);
        ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
        dialog->ShowWindow(SW_SHOW);
        // create() passes the factory no dialog; this makes the dialog the application's main
        // window before any automation object exists.
        app.m_pMainWnd = dialog.get();
        uitest::pump();
    }
    void TearDown() override
    {
        // One test switches user control off, and the setting outlives it; it is turned back on
        // before the window goes.
        AfxOleSetUserCtrl(TRUE);
        // Cleared before the dialog is deleted, so the application is not left with a dangling
        // pointer.
        app.m_pMainWnd = nullptr;
        // A test may already have closed the window, in which case there is no handle left to
        // destroy.
        if (dialog->GetSafeHwnd()) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        uitest::pump();
    }
    // A new automation object asked for `iid`.
    IUnknown* create(REFIID iid)
    {
        void* object = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. On success the caller owns one reference and must Release
        // it.
        EXPECT_EQ(tovikConfigAppFactory().CreateInstance(nullptr, iid, &object), S_OK);
        return static_cast<IUnknown*>(object);
    }

    // Members are destroyed in reverse order, so the application and the control classes, both
    // declared before `dialog`, outlive it.
    TestApp app{"/opt/zelk/bin/ZelkConfigApp"};
    ListControls::ClassRegistration controls; // the main dialog's server selectors among them
    std::unique_ptr<CTovikConfigAppDlg> dialog;
};

TEST_F(AutomationTest, TheObjectsDispatchInterfaceHasNoMembers)
{
    // The pointer was asked for as IID_IDispatch, which is what makes the cast down from IUnknown
    // valid.
    auto* dispatch = static_cast<IDispatch*>(create(IID_IDispatch));
    ASSERT_TRUE(dispatch);
    // Starts at a value other than the expected 0, so the check proves that the call wrote it;
    // `id` below starts at 0 for the same reason, as DISPID_UNKNOWN is -1.
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    OLECHAR name[] = u"Visible";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    IUnknown* same = nullptr;
    EXPECT_EQ(dispatch->QueryInterface(DIID_ITovikConfigApp, reinterpret_cast<void**>(&same)), S_OK);
    // The program's own dispatch interface and IDispatch are one and the same pointer, so its
    // members are reached through the same empty table of names.
    EXPECT_EQ(static_cast<void*>(same), static_cast<void*>(dispatch));
    same->Release();
    // The count follows objects, not references: it is 1 after two references were handed out, and
    // falls to 0 only when the last one is released.
    EXPECT_EQ(AfxOleLockCount(), 1);
    dispatch->Release();
    EXPECT_EQ(AfxOleLockCount(), 0);
}

TEST_F(AutomationTest, CloseHidesWhileAnObjectHoldsTheDialogAndClosesAfterwards)
{
    IUnknown* object = create(IID_IUnknown);
    ASSERT_TRUE(dialog->m_pAutoProxy);
    // SendMessage returns after the close has been handled, so the state can be checked without
    // pumping messages.
    dialog->SendMessage(WM_CLOSE);
    EXPECT_FALSE(dialog->IsWindowVisible());
    EXPECT_FALSE(dialog->IsClosing());
    object->Release();
    // The last Release also unhooks the object from the dialog; with no proxy left, the next
    // WM_CLOSE really closes.
    EXPECT_EQ(dialog->m_pAutoProxy, nullptr);
    dialog->SendMessage(WM_CLOSE);
    EXPECT_TRUE(dialog->IsClosing());
}

TEST_F(AutomationTest, AnAutomationStartClosesWhenItsLastObjectGoes)
{
    // Without user control the dialog lives only as long as its automation objects; with it on, as
    // in the test above, releasing the object leaves the dialog open.
    AfxOleSetUserCtrl(FALSE);
    IUnknown* first = create(IID_IUnknown);
    IUnknown* second = create(IID_IUnknown);
    first->Release();
    // Messages are pumped before each check, so that a close posted by Release would have taken
    // effect; without this the "not closing" result would prove little.
    uitest::pump();
    EXPECT_FALSE(dialog->IsClosing());
    second->Release();
    uitest::pump();
    EXPECT_TRUE(dialog->IsClosing());
}

TEST_F(AutomationTest, F1AndTheHelpCommandsOfTheDialogReachTheGuide)
{
    // Drops anything logged while the dialog was being created, so the count below covers the help
    // requests alone.
    platform::ui::clearLogs();
    HELPINFO info{};
    info.cbSize = sizeof info;
    dialog->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    for (UINT command : {ID_HELP_FINDER, ID_CONTEXT_HELP, ID_HELP, ID_DEFAULT_HELP}) {
        dialog->SendMessage(WM_COMMAND, command, 0);
    }
    const auto boxes = platform::ui::messageBoxLog();
    // One box for WM_HELP and one for each of the four commands.
    ASSERT_EQ(boxes.size(), 5u);
    for (const auto& box : boxes) {
        // The path comes from the fixture's program path: /opt/zelk/bin/ZelkConfigApp gives
        // /opt/zelk/Documents. The expected reason holds only where that folder does not exist, so
        // the test relies on its absence from the machine.
        EXPECT_EQ(box.text,
                  u"Help File Launch Failed. /opt/zelk/Documents/ZelkUserGuide.pdf could not be launched: its "
                  u"folder does not exist.");
    }
}

} // namespace ConfigAppTest_test
