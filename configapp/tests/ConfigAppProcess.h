// ZelkConfigApp run as a process of its own under the test's state root, its standard output and
// error collected; the test waits for a text on either, signals the program and reads its exit
// status.
#pragma once

#include <string>
#include <vector>

namespace ConfigAppTest {

extern const std::string configAppProgram;

class ConfigAppProcess {
public:
    ConfigAppProcess(const std::string& root, const std::vector<std::string>& arguments = {});
    // Kills a program still running and reaps it.
    ~ConfigAppProcess();
    ConfigAppProcess(const ConfigAppProcess&) = delete;
    ConfigAppProcess& operator=(const ConfigAppProcess&) = delete;

    // Reads standard error (output) until it holds the text (true), the program ended or the
    // limit passed; the output's text at or after `from`.
    bool waitForError(const std::string& text, int limitMs = 30000);
    bool waitForOutput(const std::string& text, int limitMs = 30000, size_t from = 0);
    bool running() const;
    void signal(int number) const;
    int pid() const { return m_pid; }
    // Waits for the end: the exit status, 128 + the signal that ended it, or -1 after the
    // limit (the program is then killed).
    int finish(int limitMs = 30000);

    std::string out;
    std::string err;

private:
    // Reads what either stream has within the limit; false once both have ended.
    bool readSome(int limitMs);
    bool waitFor(const std::string& text, const std::string& stream, int limitMs, size_t from);

    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
};

} // namespace ConfigAppTest
