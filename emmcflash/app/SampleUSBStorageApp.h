// The application object of ZelkEmmcFlash. InitInstance initialises COM, sets the profile's
// registry key, parses and checks the command line, connects to the server under the
// application title and runs the one mode the options choose; ExitInstance disconnects in every
// mode. The exit status tells the result: 0 when the job or the dialog completed, 1 when a
// start-up step failed or a batch job failed or was cancelled, 2 for the usage report.
//
// Message boxes of the start-up and of the batch modes are one line each on standard error.
// Before the application object exists, EmmcFlashArgumentsEnd answers a help argument ("-h",
// "--help", "-?", "/h", "/?", in any case) with the usage and refuses an argument that is not
// UTF-8 (status 2): neither starts a server. After the parse, and before the connection, each
// argument that counted for nothing is named on standard error, the usage report of a wrong
// combination ends the run, and so does a run that falls to the dialog without a display (it
// names the options given and shows the usage): none of them starts a server.
#pragma once

#include "AppCmdLine.h"
#include "ZelkServerClient.h"

#include "ui/mfc/App.h"

#include <optional>
#include <vector>

constexpr char16_t emmcFlashAppTitle[] = u"ZelkEmmcFlash";

class CSampleUSBStorageApp : public CWinApp {
public:
    // The arguments after the program's path.
    explicit CSampleUSBStorageApp(std::vector<std::string> arguments);
    ~CSampleUSBStorageApp() override;
    CSampleUSBStorageApp(const CSampleUSBStorageApp&) = delete;
    CSampleUSBStorageApp& operator=(const CSampleUSBStorageApp&) = delete;

    BOOL InitInstance() override;
    int ExitInstance() override;

    Com::Ref<ITovikServer> GetServer() const { return m_serverClient->GetServer(); }
    bool WaitForPhoneState(ITovikPhone* phone, uint32_t timeoutMilliseconds, const std::vector<enPhoneMode>& modes)
    {
        return m_serverClient->WaitForPhoneState(phone, timeoutMilliseconds, modes);
    }
    ZelkServerClient& GetServerClient() { return *m_serverClient; }

    // The exit status of the run.
    int GetExitStatus() const { return m_exitCode; }

protected:
    // A message box of the start-up and of the batch modes.
    virtual void ShowMessage(const Lang::String& text);
    // The dialog mode, with the F option's set flag and text; answers the exit status: 0 when
    // the main dialog ran. RunMode calls it only when the window model has a user (a renderer).
    virtual int RunDialog(bool outputFileSet, const Lang::String& outputFile);

private:
    int RunMode(const CAppCmdLine& line);
    // Without a user of the window model there is nobody to see a dialog: the options given and
    // the usage on standard error, status 1.
    int RefuseDialogWithoutDisplay();

    std::vector<std::string> m_arguments;
    ZelkServerClient* m_serverClient; // the application's reference
    bool m_comInitialized = false;
};

// What ends the run before anything starts: the usage for a help argument (0), the refusal of
// arguments that are not UTF-8 (2); none otherwise. SIGPIPE is ignored from here on.
std::optional<int> EmmcFlashArgumentsEnd(int argc, const char* const* argv);

// The process: the arguments' end above, then the batch jobs' signal handling and the
// application object; answers its status.
int EmmcFlashMain(int argc, char** argv);
