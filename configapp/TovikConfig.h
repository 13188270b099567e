// ZelkConfigApp's application object. InitInstance initialises COM for the thread, offers the
// automation class (a start for automation or embedding) or rewrites its registration (any
// other start), records the program's path under HKLM "SOFTWARE\Brevanta\ZELK\2.0\Config" and
// runs the main dialog; the program ends with it. It also owns the commands that need no
// server: the four help commands (which open the user guide) and "Open Log File Directory".
//
// Exit status: 0 after the dialog ended, 1 when COM could not be initialised (after string
// 100's message), the dialog could not be made, or a signal closed it before it ever reached a
// server.
#pragma once

#include "ui/mfc/App.h"

#include <optional>
#include <string>
#include <vector>

class CTovikConfigAppDlg;

class CTovikConfig : public CWinApp {
    DECLARE_MESSAGE_MAP()
public:
    // The arguments after the program's path.
    explicit CTovikConfig(std::vector<std::string> arguments = {});

    BOOL InitInstance() override;
    int ExitInstance() override;

    // Writes the program's path as the default value (REG_SZ with its NUL) of HKLM
    // "SOFTWARE\Brevanta\ZELK\2.0\Config"; a key that cannot be made is skipped silently.
    void WriteConfigKey();
    // Opens the user guide: "Documents\ZelkUserGuide.pdf" in the folder above the program's
    // folder; without an opener for it the shell's "openas" is tried; a failure is reported.
    void OnHelpTopics();
    // Opens "Brevanta\ZELK" in the all-users application data folder, making both folders
    // when missing. A folder that cannot be found or made is reported; nothing is opened.
    void OnOpenLogFileDirectory();

    // The main dialog while it runs (null otherwise).
    CTovikConfigAppDlg* MainDialog() const { return m_pDialog; }
    int GetExitStatus() const { return m_exitCode; }
    // Before InitInstance: the main dialog tries a failed first connection again every 5 s (a run
    // without a user, who could not start the server from the menu).
    void RetryUntilConnected(bool on) { m_retryUntilConnected = on; }

protected:
    // The program file's path (GetModuleFileNameA).
    virtual CString ProgramFilePath() const;
    // Runs the main dialog modally: its DoModal result.
    virtual INT_PTR RunMainDialog();

private:
    std::vector<std::string> m_arguments;
    CTovikConfigAppDlg* m_pDialog = nullptr;
    bool m_retryUntilConnected = false;
};

// The process: SIGINT and SIGTERM close the main dialog in order; the headless user when no
// one else answers (the dialog then retries a failed first connection); runs the application
// object and answers its exit status.
int ConfigAppMain(int argc, char** argv);

// The arguments, looked at before anything starts: "Embedding" and "Automation" after '-' or '/',
// in any case (what activation gives), are the program's own; -h or --help prints the usage and
// ends with 0; any other argument is refused with the usage on the error stream and 2. Answers the
// exit code when the program ends here, nothing when it runs.
std::optional<int> ConfigAppArguments(int argc, const char* const* argv);
