/*
 * Turns a signal or a lost console into the cancelling of the running batch job. ControlHandler
 * reaches the living object through receiver, and Receive records the signal and sets the running
 * context's cancel event. The record outlives a context, so one that starts later is cancelled at
 * once.
 */
#include "BatchSignals.h"

#include "win32/process/ConsoleControl.h"
#include "win32/sync/Event.h"
#include "win32/sync/Lock.h"

#include <csignal>

namespace {

platform::Lock receiverLock{"receiverLock"};
BatchSignals* receiver ZELK_GUARDED_BY(receiverLock) = nullptr;

} // namespace

const char16_t* BatchSignals::Name(int signal)
{
    switch (signal) {
    case SIGINT: return u"SIGINT";
    case SIGPIPE: return u"the loss of its console";
    default: return u"SIGTERM";
    }
}

BOOL BatchSignals::ControlHandler(DWORD controlType)
{
    // Held through Receive, so the destructor, which takes the same lock, cannot finish while a
    // signal is being delivered.
    platform::LockGuard lock(receiverLock);
    if (!receiver) {
        return FALSE;
    }
    receiver->Receive(controlType == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

BatchSignals::BatchSignals()
{
    platform::LockGuard lock(receiverLock);
    receiver = this;
}

BatchSignals::~BatchSignals()
{
    // The handler captures this object, so it is taken off the console, which must still exist
    // here.
    if (m_console) {
        m_console->SetLostHandler(nullptr);
    }
    platform::LockGuard lock(receiverLock);
    if (receiver == this) {
        receiver = nullptr;
    }
}

void BatchSignals::SetRunningContext(CBuildParamsBase* context)
{
    platform::LockGuard lock(m_mutex);
    m_context = context;
    if (m_context && m_recorded.load() != 0) {
        SetEvent(m_context->GetCancelEvent());
    }
}

void BatchSignals::Receive(int signal)
{
    int none = 0;
    // Only the first signal is kept. Recording before taking the lock closes the gap with
    // SetRunningContext: either that call sees the record, or this one finds the context.
    m_recorded.compare_exchange_strong(none, signal);
    platform::LockGuard lock(m_mutex);
    if (m_context) {
        SetEvent(m_context->GetCancelEvent());
    }
}

void BatchSignals::Watch(COutputConsole& console)
{
    m_console = &console;
    console.SetLostHandler([this, &console] {
        Receive(SIGPIPE);
        console.Printf(u"ZelkEmmcFlash: %s closed; the job is cancelled\n",
                       console.AttachedStream() == STD_OUTPUT_HANDLE ? u"standard output" : u"standard error");
    });
}

CBatchCopyParams::CBatchCopyParams(const std::vector<Lang::String>& searchPaths, COutputConsole* output,
                                   int64_t deviceSize, BatchSignals& signals)
    : CFileCopyParams(searchPaths, output, deviceSize), m_signals(signals)
{
    m_signals.SetRunningContext(this);
}

CBatchCopyParams::~CBatchCopyParams()
{
    // Deregisters before the base class is destroyed, so no signal reaches a dying context.
    m_signals.SetRunningContext(nullptr);
}

void CBatchCopyParams::ResetCancel()
{
    // A signal records itself before it sets the event, so one that comes during the reset is
    // seen here or sets the event after it.
    CFileCopyParams::ResetCancel();
    if (m_signals.Recorded() != 0) {
        SetEvent(GetCancelEvent());
    }
}
