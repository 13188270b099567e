// SIGINT, SIGTERM and SIGHUP during a batch job, and the loss of its console. The program
// installs ControlHandler as its console control handler first in main (win32/process/ConsoleControl.h:
// the signals are then read by a thread through a signalfd, never in a signal handler; SIGHUP
// arrives as SIGTERM does). While a job's BatchSignals lives, a signal is recorded and sets the
// cancel event of the job's running context; once a signal is recorded, the context's reset of
// its cancel event leaves it set (CBatchCopyParams), so the copy stops at its next wait, and the
// job checks the record before each step and after the plan's write. A watched console whose
// reader has gone (a closed log pipe, a terminal that hung up) is recorded as SIGPIPE and
// cancels the job the same way. Without a job a signal ends the process as it would by default.
#pragma once

#include "win32/sync/Lock.h"

#include "FileCopyParams.h"

#include <atomic>

class BatchSignals {
public:
    // What a recorded signal is called in a line: "SIGINT", "SIGTERM", or "the loss of its
    // console" (SIGPIPE).
    static const char16_t* Name(int signal);

    // Hands CTRL_C_EVENT (SIGINT) and CTRL_CLOSE_EVENT (SIGTERM, SIGHUP) to the living object.
    static BOOL ControlHandler(DWORD controlType);

    // The object receives the signals while it lives (one at a time).
    BatchSignals();
    ~BatchSignals();
    BatchSignals(const BatchSignals&) = delete;
    BatchSignals& operator=(const BatchSignals&) = delete;

    // The signal received first, 0 while none was.
    int Recorded() const { return m_recorded.load(); }
    // The context whose cancel event a signal sets (null: none); set at once when a signal was
    // recorded already.
    void SetRunningContext(CBuildParamsBase* context);
    void Receive(int signal);
    // The job's console: once it is lost, the job is cancelled, and the stream that remains is
    // told why. The watch ends with this object.
    void Watch(COutputConsole& console);

private:
    std::atomic<int> m_recorded{0};
    platform::Lock m_mutex{"BatchSignals::m_mutex"};
    CBuildParamsBase* m_context ZELK_GUARDED_BY(m_mutex) = nullptr;
    COutputConsole* m_console = nullptr; // watched
};

// The batch context of the image build: a recorded signal keeps its cancel event set.
class CBatchCopyParams : public CFileCopyParams {
public:
    CBatchCopyParams(const std::vector<Lang::String>& searchPaths, COutputConsole* output, int64_t deviceSize,
                     BatchSignals& signals);
    ~CBatchCopyParams() override;
    void ResetCancel() override;

private:
    BatchSignals& m_signals;
};
