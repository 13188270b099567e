/*
 * Keeps raised events in two process-wide queues, each with its own lock, until they are taken
 * out. Plain records leave one at a time through Pop, extended events all together through
 * TakeAll. Both pushes turn a failed allocation into a result code, so no bad_alloc reaches the
 * caller.
 */
#include "ServerEventQueue.h"

#include <new>

using Zelk::Threading::CriticalSectionWrapper;

HRESULT CServerEventQueue::Push(std::unique_ptr<ServerEventRecord> record)
{
    const CriticalSectionWrapper::Hold guard(m_lock);
    try {
        m_records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CServerEventQueue::Pop(std::unique_ptr<ServerEventRecord>& record)
{
    const CriticalSectionWrapper::Hold guard(m_lock);
    if (m_records.empty()) {
        // An empty queue leaves the caller's record as it was.
        return E_FAIL;
    }
    record = std::move(m_records.front());
    m_records.pop_front();
    return S_OK;
}

void CServerEventQueue::Clear()
{
    // Outlives the guard, so the records are destroyed after the lock is released.
    std::deque<std::unique_ptr<ServerEventRecord>> dropped;
    const CriticalSectionWrapper::Hold guard(m_lock);
    dropped.swap(m_records);
}

namespace Server {

ServerEventEx::ServerEventEx(enServerEvent event, const VARIANT& param1, const VARIANT& param2) : m_event(event)
{
    // VariantCopy clears its destination first, so both members must be valid empty variants
    // before it runs.
    VariantInit(&m_param1);
    VariantInit(&m_param2);
    if (FAILED(VariantCopy(&m_param1, &param1))) {
        // Empty again, so the destructor's VariantClear has nothing to free.
        VariantInit(&m_param1);
    }
    if (FAILED(VariantCopy(&m_param2, &param2))) {
        VariantInit(&m_param2);
    }
}

ServerEventEx::~ServerEventEx()
{
    VariantClear(&m_param1);
    VariantClear(&m_param2);
}

} // namespace Server

HRESULT ServerEventExQueue::Push(Rc::Pointer<Server::ServerEventEx> event)
{
    const CriticalSectionWrapper::Hold guard(m_lock);
    try {
        m_events.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

std::vector<Rc::Pointer<Server::ServerEventEx>> ServerEventExQueue::TakeAll()
{
    std::vector<Rc::Pointer<Server::ServerEventEx>> taken;
    const CriticalSectionWrapper::Hold guard(m_lock);
    // The swap moves no single event, so the lock is held briefly however many are queued.
    taken.swap(m_events);
    return taken;
}

void ServerEventExQueue::Clear()
{
    // The events are released outside the lock.
    std::vector<Rc::Pointer<Server::ServerEventEx>> dropped = TakeAll();
}

CServerEventQueue& serverEventQueue()
{
    // Built on the first call; the language makes that safe between threads.
    static CServerEventQueue queue;
    return queue;
}

ServerEventExQueue& serverEventExQueue()
{
    static ServerEventExQueue queue;
    return queue;
}
