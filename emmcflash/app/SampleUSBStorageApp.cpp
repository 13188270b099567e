/*
 * Takes the program from its raw arguments to its exit status. EmmcFlashMain screens the
 * arguments, then builds the application object and hands over to AfxWinMain, which runs
 * InitInstance and ExitInstance. InitInstance does the whole job itself, the dialog's modal loop
 * included, and returns FALSE on every path, so no message loop of the application follows; the
 * result travels in m_exitCode. The checks run from cheap to costly: command line first, then the
 * display, then the server, and RunMode starts once the connection stands.
 */
#include "SampleUSBStorageApp.h"

#include "BatchSignals.h"
#include "DeviceJobs.h"
#include "ImageBuild.h"
#include "OutputConsole.h"
#include "SampleUSBStorageDlg.h"

#include "portcontrols/PortControls.h"

#include "contract/NotRegistered.h"

#include "com/Apartment.h"
#include "com/HResult.h"
#include "ui/User.h"
#include "win32/process/Arguments.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/DebugOutput.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <cstdio>

CSampleUSBStorageApp::CSampleUSBStorageApp(std::vector<std::string> arguments)
    : CWinApp(emmcFlashAppTitle), m_arguments(std::move(arguments)), m_serverClient(new ZelkServerClient)
{}

CSampleUSBStorageApp::~CSampleUSBStorageApp()
{
    m_serverClient->InternalRelease();
}

void CSampleUSBStorageApp::ShowMessage(const Lang::String& text)
{
    COutputConsole console;
    console.Attach(STD_ERROR_HANDLE);
    console.Printf(u"%s\n", text);
}

int CSampleUSBStorageApp::RunDialog(bool outputFileSet, const Lang::String& outputFile)
{
    // Declared before the dialog, so the port controls' window classes exist before its template
    // is made and are given up after the dialog is gone.
    PortControls::ClassRegistration portControls;
    SampleUSBStorageDlg dialog;
    dialog.m_bRedirect = outputFileSet;
    dialog.m_strRedirectFile = outputFile;
    const INT_PTR result = dialog.DoModal();
    // DoModal answers -1 when the dialog could not be made; each other result, a cancelled dialog
    // too, counts as completed.
    return result == -1 ? 1 : 0;
}

BOOL CSampleUSBStorageApp::InitInstance()
{
    // Failure is the status until something better is known: a return below that sets no status of
    // its own leaves 1.
    m_exitCode = 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        ShowMessage(u"CoInitializeEx failed.");
        return FALSE;
    }
    // Set after the success alone, so that ExitInstance calls CoUninitialize exactly when there is
    // an initialisation to balance.
    m_comInitialized = true;
    // Common controls, the control container and Rich Edit 2.0 are parts of the window model.
    SetRegistryKey(u"Brevanta");

    CAppCmdLine line;
    // m_arguments lacks the program's path, so a name fills index 0. The other pointers borrow
    // from m_arguments, which must not change during the parse.
    std::vector<const char*> argv{"ZelkEmmcFlash"};
    for (const std::string& argument : m_arguments) {
        argv.push_back(argument.c_str());
    }
    line.ParseCommandLine(int(argv.size()), argv.data());
    if (!line.m_ignored.empty()) {
        COutputConsole console;
        console.Attach(STD_ERROR_HANDLE);
        for (const Lang::String& warning : line.m_ignored) {
            console.WriteText(warning);
        }
    }
    // The arguments are read and checked before the server is asked for: a wrong command line, or
    // a dialog with nobody to see it, ends here without starting a server.
    const AppMode mode = ChooseMode(line);
    if (mode == AppMode::usageReport) {
        COutputConsole console;
        console.Attach(STD_ERROR_HANDLE);
        WriteUsageReport(console, line);
        m_exitCode = 2;
        return FALSE;
    }
    if (mode == AppMode::dialog && !platform::ui::userPresent()) {
        m_exitCode = RefuseDialogWithoutDisplay();
        return FALSE;
    }

    const HRESULT connected = m_serverClient->Connect(Lang::String(m_pszAppName.str()));
    // The code takes 10 characters and a terminator, as in "0x80040154".
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(connected));
    platform::traceStep(FAILED(connected) ? std::string("cannot connect to the server, HR = ") + code
                                          : std::string("connected to the server"));
    if (FAILED(connected)) {
        Lang::String text = u"Failed to connect to ZELK server.";
        if (connected == REGDB_E_CLASSNOTREG) {
            text += Lang::String(platform::fromUtf8(" " + Zelk::serverNotRegisteredText()));
        } else if (!m_serverClient->ConnectFailure().empty()) {
            text += u" " + m_serverClient->ConnectFailure();
        }
        ShowMessage(text);
        return FALSE;
    }

    m_exitCode = RunMode(line);
    return FALSE;
}

int CSampleUSBStorageApp::RunMode(const CAppCmdLine& line)
{
    switch (ChooseMode(line)) {
    case AppMode::imageBuild: {
        COutputConsole console;
        console.Attach(STD_OUTPUT_HANDLE);
        // Declared after the console it watches with, and so destroyed before it; the device write
        // below keeps the same order.
        BatchSignals signals;
        signals.Watch(console);
        return RunImageBuild(line, console, signals);
    }
    case AppMode::usageReport: return 2; // answered before the connection (InitInstance)
    case AppMode::deviceList: {
        COutputConsole console;
        console.Attach(STD_ERROR_HANDLE);
        return RunDeviceList(line, console);
    }
    case AppMode::deviceWrite: {
        COutputConsole console;
        console.Attach(STD_ERROR_HANDLE);
        BatchSignals signals;
        signals.Watch(console);
        return RunDeviceWrite(line, console, signals);
    }
    case AppMode::dialog: break;
    }
    return RunDialog(line.m_f.m_set, line.m_f.m_value);
}

int CSampleUSBStorageApp::RefuseDialogWithoutDisplay()
{
    std::string given;
    for (const std::string& argument : m_arguments) {
        given += (given.empty() ? "" : " ") + platform::escapedText(argument);
    }
    COutputConsole console;
    console.Attach(STD_ERROR_HANDLE);
    if (given.empty()) {
        console.WriteText(u"ZelkEmmcFlash: the dialog needs a display, and no option asks for a batch job.\n");
    } else {
        console.WriteText(u"ZelkEmmcFlash: the dialog needs a display, and the options given (" +
                          platform::fromUtf8(given) + u") ask for no batch job.\n");
    }
    WriteUsage(console);
    return 1;
}

int CSampleUSBStorageApp::ExitInstance()
{
    // The server's interfaces must be let go while COM is still initialised, so this comes before
    // CoUninitialize.
    m_serverClient->Disconnect();
    if (m_comInitialized) {
        CoUninitialize();
        m_comInitialized = false;
    }
    return CWinApp::ExitInstance();
}

std::optional<int> EmmcFlashArgumentsEnd(int argc, const char* const* argv)
{
    // A closed pipe is a failed write from here on, never the end of the process.
    platform::ignoreBrokenPipes();
    // Tested before the help arguments: a line with both a broken argument and "--help" ends with
    // 2, not with the usage.
    if (platform::refuseNonUtf8Arguments("ZelkEmmcFlash", argc, argv)) {
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && IsHelpArgument(argv[i])) {
            COutputConsole console;
            console.Attach(STD_OUTPUT_HANDLE);
            WriteUsage(console);
            return 0;
        }
    }
    return std::nullopt;
}

int EmmcFlashMain(int argc, char** argv)
{
    // The condition asks whether there is a status, not whether it is nonzero: the 0 of a help
    // argument ends the run too.
    if (const std::optional<int> ended = EmmcFlashArgumentsEnd(argc, argv)) {
        return *ended;
    }
    SetConsoleCtrlHandler(&BatchSignals::ControlHandler, TRUE);
    platform::traceStep("starting in the state root " + platform::stateRootName());
    // Drops the program's path: argc 3 gives two arguments. With argc 0 both ends are argv, an
    // empty range.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = 1;
    {
        // The inner block destroys the application object before the last trace line is written.
        CSampleUSBStorageApp app(std::move(arguments));
        status = AfxWinMain();
    }
    platform::traceStep("ends with exit status " + std::to_string(status));
    return status;
}
