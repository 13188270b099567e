#include "ServerLifetime.h"

#include "ServerSwitches.h"
#include "TovikModule.h"
#include "Trace.h"

#include "com/Ref.h"
#include "com/rpc/Connection.h"

#include <algorithm>

#include <string>

namespace {

// The registry's clients; 0 when there is no registry or it cannot count them.
SHORT registeredClients()
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    SHORT clients = 0;
    if (registry) {
        registry->GetCategoryCount(accClient, &clients);
    }
    return clients;
}

} // namespace

ServerLifetime& ServerLifetime::instance()
{
    static auto* lifetime = new ServerLifetime; // a late call of a pool thread finds it at exit
    return *lifetime;
}

const GUID& ServerLifetime::startId()
{
    static const GUID id = [] {
        GUID made{};
        CoCreateGuid(&made);
        return made;
    }();
    return id;
}

void ServerLifetime::running(bool startedByActivation)
{
    if (!startedByActivation) {
        return;
    }
    std::chrono::milliseconds grace{0};
    {
        platform::LockGuard guard(m_lock);
        grace = m_grace;
    }
    SetTimer(nullptr, 0, static_cast<UINT>(grace.count()), onGraceTimer);
}

void ServerLifetime::setGraceForTest(std::chrono::milliseconds grace)
{
    platform::LockGuard guard(m_lock);
    m_grace = grace;
}

void ServerLifetime::onGraceTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    const std::chrono::milliseconds again = instance().graceEnded();
    if (again.count() > 0) {
        SetTimer(nullptr, 0, static_cast<UINT>(again.count()), onGraceTimer);
    }
}

std::chrono::milliseconds ServerLifetime::graceEnded()
{
    std::chrono::milliseconds grace{0};
    {
        platform::LockGuard guard(m_lock);
        if (m_hadClient || m_stopping) {
            return std::chrono::milliseconds{0}; // its last client's leaving decides
        }
        grace = m_grace;
        // A process that holds a connection to the server holds the server: it is never cut
        // off by the clock. The grace counts again from the moment the last one went.
        const Com::Rpc::ConnectedProcesses connected = Com::Rpc::connectedProcesses();
        if (connected.count > 0) {
            return grace;
        }
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 connected.lastGone);
        if (since < grace) {
            return std::max(grace - since, std::chrono::milliseconds{1});
        }
        m_graceOver = true;
    }
    const int64_t ms = grace.count();
    stopIfUnused("no client came within " +
                 (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    return std::chrono::milliseconds{0};
}

bool ServerLifetime::beginRegistration()
{
    platform::LockGuard guard(m_lock);
    if (m_stopping) {
        return false;
    }
    ++m_registering;
    return true;
}

void ServerLifetime::endRegistration(bool registered)
{
    {
        platform::LockGuard guard(m_lock);
        --m_registering;
        m_hadClient = m_hadClient || registered;
    }
    if (!registered) {
        stopIfUnused("no client left"); // a leaving that this registration held off
    }
}

bool ServerLifetime::takesActivations()
{
    platform::LockGuard guard(m_lock);
    return !m_stopping;
}

void ServerLifetime::clientLeft()
{
    stopIfUnused("no client left");
}

void ServerLifetime::stopIfUnused(const std::string& why)
{
    {
        // The count is taken under the lock, so that no registration begins between it and the
        // decision (the registry never calls back in here).
        platform::LockGuard guard(m_lock);
        if (m_stopping || !AutoServerShutdown.load() || m_registering > 0 || !(m_hadClient || m_graceOver) ||
            registeredClients() != 0) {
            return;
        }
        m_stopping = true;
    }
    TraceMessage("TOVIK Server: %s, stopping", why.c_str());
    serverModule.RequestStop();
}

void ServerLifetime::stopDecided()
{
    platform::LockGuard guard(m_lock);
    m_stopping = true;
}

bool ServerLifetime::stopping()
{
    platform::LockGuard guard(m_lock);
    return m_stopping;
}

void ServerLifetime::reset()
{
    platform::LockGuard guard(m_lock);
    m_stopping = false;
    m_hadClient = false;
    m_graceOver = false;
    m_registering = 0;
}
