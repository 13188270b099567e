/*
 * Takes the process from its arguments to its exit status. ConfigAppArguments judges the command
 * line; ConfigAppMain then installs the signal handler, puts the headless user in place when no
 * one else answers, and hands control to AfxWinMain. That calls InitInstance, which stays inside
 * the modal main dialog for the program's whole working life, and afterwards ExitInstance. The
 * exit code is kept in the application object and read after AfxWinMain returns. The help and log
 * folder commands also live here, and reach this class when the main dialog passes on commands it
 * does not handle.
 */
#include "TovikConfig.h"

#include "ConfigAppStrings.h"
#include "HeadlessUser.h"
#include "Resource.h"
#include "TovikConfigAppDlg.h"
#include "TovikConfigAppDlgAutoProxy.h"

#include "Lang/Exception.h"
#include "System/FileSystem.h"
#include "System/Path.h"

#include "ui/Input.h"
#include "ui/mfc/Ole.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/DebugOutput.h"
#include "win32/process/ProgramStart.h"
#include "win32/process/Root.h"
#include "win32/process/Shell.h"
#include "win32/process/System.h"
#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// The program runs without a display: its user is the headless one (ConfigAppMain).
bool headlessRun = false;

// A path as the system writes it ("/opt/zelk/Documents/..."): the one the user looks for.
std::string pathAsTheSystemWritesIt(const std::string& path)
{
    // A path without a native form is shown as it was given.
    const platform::NativePath native = platform::toNative(platform::fromAnsi(path));
    return native ? platform::toAnsi(platform::fromUtf8(native.path)) : path;
}

} // namespace

// The four help ids share one handler, so the menu, the F1 key and the dialog's own ID_HELP end in
// the same place.
BEGIN_MESSAGE_MAP(CTovikConfig, CWinApp)
ON_COMMAND(ID_HELP_FINDER, OnHelpTopics)
ON_COMMAND(ID_CONTEXT_HELP, OnHelpTopics)
ON_COMMAND(ID_HELP, OnHelpTopics)
ON_COMMAND(ID_DEFAULT_HELP, OnHelpTopics)
ON_COMMAND(ID_OPEN_LOG_DIRECTORY, OnOpenLogFileDirectory)
END_MESSAGE_MAP()

CTovikConfig::CTovikConfig(std::vector<std::string> arguments) : m_arguments(std::move(arguments))
{
    declareConfigAppStrings();
}

CString CTovikConfig::ProgramFilePath() const
{
    // The buffer starts zeroed and the call is told of one byte less, so the last byte stays NUL
    // even when a long path is cut.
    std::vector<char> buffer(32768, '\0');
    GetModuleFileNameA(nullptr, buffer.data(), 32767);
    return CString(buffer.data());
}

BOOL CTovikConfig::InitInstance()
{
    // Set first, so that the early return below already reports failure.
    m_exitCode = 1;
    if (!AfxOleInit()) {
        AfxMessageBox(IDP_OLE_INIT_FAILED, MB_OK);
        return FALSE;
    }
    // The control container is a part of the window model.
    std::vector<const char*> argv{"ZelkConfigApp"};
    // The pointers refer to the strings in m_arguments, which must stay unchanged while argv is in
    // use. The program's name stands first because the parser skips that place.
    for (const std::string& argument : m_arguments) {
        argv.push_back(argument.c_str());
    }
    COleObjectFactory& factory = tovikConfigAppFactory();
    if (AfxRunEmbeddedOrAutomated(static_cast<int>(argv.size()), argv.data())) {
        // Started for an automation client: the program lives as long as its objects.
        AfxOleSetUserCtrl(FALSE);
        // The class factory has to be registered before the dialog runs, since RunMainDialog does
        // not return until the dialog ends.
        factory.Register();
    } else {
        COleObjectFactory::UpdateRegistryAll(TRUE);
        // Started by hand without a display: when the server cannot start, no one is there to
        // start it again, so the program ends with its message instead of waiting.
        CTovikConfigAppDlg::SetEndWhenTheServerCannotStart(headlessRun);
    }
    WriteConfigKey();

    INT_PTR result = RunMainDialog();
    // A result of -1 is DoModal's own failure, and also what OnCloseNow ends the dialog with when
    // the server cannot start. FALSE is returned even after a good run: the dialog has already
    // ended, so there is no message loop left to enter.
    m_exitCode = result == -1 || result == CTovikConfigAppDlg::endedNeverConnected ? 1 : 0;
    return FALSE;
}

INT_PTR CTovikConfig::RunMainDialog()
{
    CTovikConfigAppDlg dialog;
    dialog.RetryUntilConnected(m_retryUntilConnected);
    m_pDialog = &dialog;
    // Both pointers refer to a local object and are cleared before it is destroyed, so MainDialog
    // and the message boxes' owner never see a dialog that is gone.
    m_pMainWnd = &dialog;
    const INT_PTR result = dialog.DoModal();
    m_pMainWnd = nullptr;
    m_pDialog = nullptr;
    return result;
}

int CTovikConfig::ExitInstance()
{
    // The factories are revoked while COM is still initialised for the thread; AfxOleTerm ends
    // that.
    COleObjectFactory::RevokeAll();
    AfxOleTerm();
    return CWinApp::ExitInstance();
}

void CTovikConfig::WriteConfigKey()
{
    CString keyName;
    keyName.LoadString(IDS_CONFIG_KEY);
    HKEY created = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &created, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const platform::UniqueRegKey key(created);
    const CString path = ProgramFilePath();
    // The null name means the key's default value. The size counts the closing NUL, as REG_SZ
    // asks: a path of 30 characters is stored as 31 bytes.
    RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCTSTR>(path)),
                   static_cast<DWORD>(path.GetLength() + 1));
    RegFlushKey(key.get());
}

void CTovikConfig::OnHelpTopics()
{
    // The first getParent drops the file name and the second the program's folder:
    // "C:\ZELK\Bin\ZelkConfigApp.exe" leads to "C:\ZELK\Documents\ZelkUserGuide.pdf".
    System::Path guide = System::Path(std::string(ProgramFilePath())).getParent().getParent();
    guide += System::Path("Documents\\ZelkUserGuide.pdf");
    const std::string path = guide.toString();
    intptr_t result = reinterpret_cast<intptr_t>(
        ShellExecuteA(GetActiveWindow(), nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32. Only a missing association is tried
    // again, because choosing a program cannot help when, say, the file is not there.
    if (result <= 32 && result == SE_ERR_NOASSOC) {
        result = reinterpret_cast<intptr_t>(
            ShellExecuteA(GetActiveWindow(), "openas", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    }
    if (result <= 32) {
        const std::string shown = pathAsTheSystemWritesIt(path);
        const CString text = CString("Help File Launch Failed. ") + shown.c_str() +
                             " could not be launched: " + platform::shellFailureReason(result).c_str() + ".";
        AfxMessageBox(text, MB_ICONERROR);
    }
}

void CTovikConfig::OnOpenLogFileDirectory()
{
    std::string folder;
    try {
        const System::FileSystem& files = System::FileSystem::instance();
        System::Path path = files.getAllUsersAppDataDirectory();
        // One level at a time, since a folder can be made only once its parent exists. An error
        // thrown on the way ends in the message below, and no folder is opened.
        for (const char* part : {"Brevanta", "ZELK"}) {
            path += System::Path(part);
            if (!path.isEmpty() && !files.isDirectory(path)) {
                files.createDirectory(path);
            }
        }
        folder = path.toString();
    } catch (const std::exception& e) {
        CString caption;
        caption.LoadString(IDS_ERROR_CAPTION);
        CWnd* main = m_pMainWnd;
        ::MessageBoxA(main ? main->GetSafeHwnd() : nullptr, e.what(), caption, MB_ICONERROR);
        return;
    }
    const auto result =
        reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        const std::string shown = pathAsTheSystemWritesIt(folder);
        CString caption;
        caption.LoadString(IDS_ERROR_CAPTION);
        const std::string text =
            "The log file folder " + shown + " could not be opened: " + platform::shellFailureReason(result) + ".";
        CWnd* main = m_pMainWnd;
        ::MessageBoxA(main ? main->GetSafeHwnd() : nullptr, text.c_str(), caption, MB_ICONERROR);
    }
}

// ---- The process ----

namespace {

// Atomic because the system calls a console control handler on a thread of its own. The first
// signal reads 0 and asks the dialog to close; the next reads 1 and is left to the default
// handling.
std::atomic<int> signalsSeen{0};

// SIGINT, SIGTERM and SIGHUP (its terminal closed): the main dialog closes without asking (placement saved, the connection
// let go of); a second signal, or one before the dialog runs, ends the process at once.
BOOL closeOnSignal(DWORD)
{
    if (signalsSeen++ > 0) {
        return FALSE;
    }
    return CTovikConfigAppDlg::RequestCloseNow() ? TRUE : FALSE;
}

} // namespace

int ConfigAppMain(int argc, char** argv)
{
    // Installed before the slower steps of the start. Until a dialog is starting the handler
    // answers FALSE, and the signal ends the process.
    SetConsoleCtrlHandler(&closeOnSignal, TRUE);
    static HeadlessUser headless;
    const bool noUser = headless.takePlace();
    if (noUser) {
        headlessRun = true;
    }
    platform::traceStep(std::string("starting in the state root ") + platform::stateRootName() +
                        (noUser ? ", without a display" : ""));
    int status = 1;
    {
        // Skips the program's name; with an argc of 0 both ends are argv and the list is empty.
        // The block ends the application object before the headless user leaves its place.
        CTovikConfig app(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        app.RetryUntilConnected(noUser);
        AfxWinMain();
        status = app.GetExitStatus();
        // At exit: the class factory, then the agent (if still held), then the application.
        COleObjectFactory::RevokeAll();
        if (g_pConfigAgent) {
            g_pConfigAgent->Release();
            g_pConfigAgent = nullptr;
        }
    }
    headless.leavePlace();
    platform::traceStep("ends with exit status " + std::to_string(status));
    return status;
}

std::optional<int> ConfigAppArguments(int argc, const char* const* argv)
{
    // A reader of its output that went away is a failed write, never the program's silent end.
    platform::ignoreBrokenPipes();
    bool help = false;
    const char* refused = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (platform::isHelpSwitch(argument)) {
            // The parser skips its first entry, so each argument is tested behind an empty one.
            // Only the first refused argument is kept, and a refusal outweighs a help switch:
            // "--help --foo" prints the usage on the error stream and gives 2.
            help = true;
        } else if (!refused && !AfxRunEmbeddedOrAutomated(2, std::array<const char*, 2>{"", argv[i]}.data())) {
            refused = argv[i] ? argv[i] : "";
        }
    }
    if (!refused && !help) {
        return std::nullopt;
    }
    std::FILE* out = refused ? stderr : stdout;
    if (refused) {
        std::fprintf(stderr, "ZelkConfigApp: unknown option \"%s\"\n", refused);
    }
    std::fputs("usage: ZelkConfigApp\n"
               "  (no option)    open the configuration window on the server of this computer\n"
               "                 (activation starts the server when it does not run)\n"
               "  -Embedding, -Automation\n"
               "                 started by an automation client: the program lives as long as its objects\n"
               "  -h, --help     show this text and end (also -?, /h, /?)\n"
               "A switch may start with '-' or '/', in any case.\n"
               "The state root is $ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk.\n",
               out);
    return refused ? 2 : 0;
}
