// A program of the build run as a process of the test's: its arguments, working folder and
// environment are the test's choice, and its two output streams come back through pipes, so a
// test waits on what the program says rather than on time.
#pragma once

#include "win32/sync/Handle.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ZelkTest {

struct ProgramStart {
    // The program's path first, then its arguments.
    std::vector<std::string> arguments;
    // Where it runs; empty: the test's working folder.
    std::string workingFolder;
    // Variables set (a value) or removed (none) in the program's environment, which is otherwise
    // the test's.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // When not empty, a folder that the program sees read-only: it runs in a mount namespace of
    // its own where the folder is bound onto itself read-only (which stops the superuser too).
    std::string readOnlyFolder;
    // Files the program finds empty, as a library it cannot load: each is covered by an empty
    // file in a mount namespace of its own (a user namespace too when the test is no superuser).
    std::vector<std::string> hiddenFiles;
};

class Program {
public:
    explicit Program(const ProgramStart& start);
    // Kills (SIGKILL) and reaps a program still running.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Reads the streams until the error (or output) stream holds the text (true), the program
    // closed its streams or the limit passed.
    bool waitForError(const std::string& text, int limitMs = 30000);
    bool waitForOutput(const std::string& text, int limitMs = 30000);
    void signal(int number) const;
    // Waits for the end, reading both streams to their end: the exit status, 128 + the signal
    // that ended it, or -1 after the limit (the program is then killed).
    int finish(int limitMs = 30000);
    // Whether the read-only folder or the hidden files could not be made in the program's
    // namespace (this system does not let the test make mount namespaces); the program did not
    // run then.
    bool readOnlyRefused() const { return m_readOnlyRefused; }

    std::string out;
    std::string err;

private:
    // Reads what is there within the limit; false once both streams are closed.
    bool readSome(int limitMs);
    bool waitFor(const std::string& stream, const std::string& text, int limitMs);

    int m_pid = -1;
    int m_pidfd = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = -1;
    bool m_reaped = false;
    bool m_readOnlyRefused = false;
    std::string m_emptyFile; // what covers the hidden files, removed with the object
};

// Runs a program to its end (at most 30 s): Program's finish, with its streams.
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
    bool readOnlyRefused = false;
};
ProgramResult runToEnd(const ProgramStart& start);

// A command line that ends at the program's usage, for a table of them: the arguments, the exit
// status, and for a refusal what the error stream says before the usage.
struct UsageCase {
    std::vector<std::string> arguments;
    int status;
    std::string said;
};
// How a program answered such a command line: with status 0, the usage starts the output and the
// error stream is empty; otherwise the refusal and the usage start the error stream and the output
// is empty.
void expectUsageAnswer(const ProgramResult& run, const UsageCase& expected, const std::string& usage);

// What a program run to its end wrote: its exit code (~0u when it did not end within the limit
// and was killed) and its two streams.
struct ProgramOutput {
    DWORD exitCode = ~0u;
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the state root `root` ($ZELK_ROOT), as runToEnd does.
ProgramOutput runCapturing(const std::string& root, const std::string& program,
                           const std::vector<std::string>& arguments);

// Waits up to 30 s for the end of a program started through the platform's process launch and
// closes its handle: its exit code, or ~0u (the program killed, a test failure) when it did not end.
DWORD finishProgram(HANDLE process, const std::string& program);

} // namespace ZelkTest
