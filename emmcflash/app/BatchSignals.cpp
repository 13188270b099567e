#include "BatchSignals.h"

#include "win32/Event.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t batchSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void BatchSignals::block()
{
    const sigset_t set = batchSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

BatchSignals::BatchSignals()
{
    const sigset_t set = batchSignalSet();
    m_descriptor = ::signalfd(-1, &set, SFD_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_descriptor >= 0 && m_stop >= 0)
        m_thread = std::thread([this] { Run(); });
}

BatchSignals::~BatchSignals()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        while (::write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (m_stop >= 0)
        ::close(m_stop);
}

void BatchSignals::SetRunningContext(CBuildParamsBase* context)
{
    std::lock_guard lock(m_mutex);
    m_context = context;
    if (m_context && m_recorded.load() != 0)
        SetEvent(m_context->GetCancelEvent());
}

void BatchSignals::Receive(int signal)
{
    int none = 0;
    m_recorded.compare_exchange_strong(none, signal);
    std::lock_guard lock(m_mutex);
    if (m_context)
        SetEvent(m_context->GetCancelEvent());
}

void BatchSignals::Run()
{
    for (;;) {
        pollfd waits[2] = {{m_descriptor, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        signalfd_siginfo info;
        const ssize_t n = ::read(m_descriptor, &info, sizeof info);
        if (n == ssize_t(sizeof info))
            Receive(int(info.ssi_signo));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

CBatchCopyParams::CBatchCopyParams(const std::vector<Lang::String>& searchPaths, COutputConsole* output,
                                   int64_t deviceSize, BatchSignals& signals)
    : CFileCopyParams(searchPaths, output, deviceSize), m_signals(signals)
{
    m_signals.SetRunningContext(this);
}

CBatchCopyParams::~CBatchCopyParams()
{
    m_signals.SetRunningContext(nullptr);
}

void CBatchCopyParams::ResetCancel()
{
    // A signal records itself before it sets the event, so one that comes during the reset is
    // seen here or sets the event after it.
    CFileCopyParams::ResetCancel();
    if (m_signals.Recorded() != 0)
        SetEvent(GetCancelEvent());
}
