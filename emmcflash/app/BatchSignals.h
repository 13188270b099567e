// SIGINT and SIGTERM during a batch job. The signals are blocked in every thread (block() runs
// first in main, before any thread starts) and received by one thread of the watcher through a
// signalfd, never in a handler: the thread records the signal and sets the cancel event of the
// running job's context. Once a signal is recorded, the context's reset of its cancel event
// leaves the event set (CBatchCopyParams), so the copy stops at its next wait; the job checks
// the record before each step and after the plan's write.
#pragma once

#include "FileCopyParams.h"

#include <atomic>
#include <mutex>
#include <thread>

class BatchSignals {
public:
    // Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later.
    static void block();

    // Starts the receiving thread; the signals must be blocked already.
    BatchSignals();
    ~BatchSignals();
    BatchSignals(const BatchSignals&) = delete;
    BatchSignals& operator=(const BatchSignals&) = delete;

    // The signal received first, 0 while none was.
    int Recorded() const { return m_recorded.load(); }
    // The context whose cancel event a signal sets (null: none); set at once when a signal was
    // recorded already.
    void SetRunningContext(CBuildParamsBase* context);
    // Receives the signal as if it had been sent (for the thread and for tests).
    void Receive(int signal);

private:
    void Run();

    std::atomic<int> m_recorded{0};
    std::mutex m_mutex;
    CBuildParamsBase* m_context = nullptr; // guarded by m_mutex
    int m_descriptor = -1;
    int m_stop = -1; // an eventfd that ends the thread
    std::thread m_thread;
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
