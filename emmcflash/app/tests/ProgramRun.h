// ZelkEmmcFlash (or another program of the suite) run as a process of its own, under a given
// state root, with its standard output and error collected; a test may wait for an output line
// and send it a signal.
#pragma once

#include <string>
#include <vector>

namespace EmmcFlashTest {

class ProgramRun {
public:
    // Starts ZelkEmmcFlash with the arguments, in the folder, with ZELK_ROOT set to the root. With
    // `heldStreams` both pipes are full when it starts, so its first write on either stream waits
    // until the test reads (what filled them is not part of out and err). With `narrowOut` its
    // standard output is one page from the start (see narrowOutput).
    ProgramRun(const std::vector<std::string>& arguments, const std::string& root, const std::string& folder = {},
               bool heldStreams = false, bool narrowOut = false);
    // The same for another program.
    ProgramRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& root,
               const std::string& folder = {}, bool heldStreams = false, bool narrowOut = false);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Reads until standard output (error) holds the text (true), or the program ended or the
    // limit passed (false).
    bool waitForOutput(const std::string& text, int limitMs = 60000);
    bool waitForError(const std::string& text, int limitMs = 60000);
    void signal(int number);
    // Makes the standard output's (error's) pipe one page: once the test stops reading, the
    // program waits in its next few lines, so a signal sent then finds it where it wrote last,
    // however fast its work is.
    void narrowOutput();
    void narrowError();
    // Closes the test's end of the standard output's (error's) pipe, as a reader that went
    // away: the program's next write there fails with EPIPE.
    void closeOutput();
    void closeError();
    // The process id the program had.
    int pid() const { return m_startedPid; }
    // Reads to the end and answers the exit status (-1 when the program did not end within the
    // limit, and it is killed; 128 + the signal when a signal ended it).
    int finish(int limitMs = 120000);

    std::string out;
    std::string err;

private:
    // Reads what is there within the limit; false when both streams ended.
    bool readSome(int limitMs);
    bool waitFor(const std::string& stream, const std::string& text, int limitMs);

    int m_pid = -1; // until reaped
    int m_startedPid = -1;
    int m_out = -1;
    int m_err = -1;
    size_t m_filled[2] = {0, 0}; // bytes of each stream that the test wrote to hold it
};

// The computer name the program registers with (UTF-8).
std::string machineName();

} // namespace EmmcFlashTest
