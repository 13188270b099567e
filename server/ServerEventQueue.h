// The two queues between the parts of the server that raise events and the event pump that
// delivers them: plain events (ServerEventRecord, in request order) and extended events
// (Server::ServerEventEx, two VARIANT parameters each). One of each lives in the process; every
// push wakes the pump (ServerThreads.h). The pump empties the plain queue first and then the
// extended one, so in one pass every plain event goes out before any extended event.
#pragma once

#include "Threading/CriticalSectionWrapper.h"

#include "Mem/RefCount.h"
#include "com/Variant.h"
#include "contract/TovikServerLib.h"

#include <deque>
#include <memory>
#include <vector>

// One queued plain event; PortId and Data are the 16-bit values, sign-extended.
struct ServerEventRecord {
    int32_t Event = 0;
    int32_t PortId = 0;
    int32_t Data = 0;
};

// The plain queue: first in, first out, under its own lock (held only while the list changes).
class CServerEventQueue {
public:
    // Appends; S_OK, or E_OUTOFMEMORY when the list cannot grow (nothing is queued then).
    HRESULT Push(std::unique_ptr<ServerEventRecord> record);
    // The first record, taken off the list: S_OK; E_FAIL when the list is empty.
    HRESULT Pop(std::unique_ptr<ServerEventRecord>& record);
    // Drops everything queued.
    void Clear();

private:
    Zelk::Threading::CriticalSectionWrapper m_lock;
    std::deque<std::unique_ptr<ServerEventRecord>> m_records ZELK_GUARDED_BY(m_lock);
};

namespace Server {

// One queued extended event: the event and deep copies of its two parameters (a copy that fails
// stays empty). Destruction clears both.
class ServerEventEx : public Rc::IRefCount {
public:
    ServerEventEx(enServerEvent event, const VARIANT& param1, const VARIANT& param2);
    ~ServerEventEx();
    ServerEventEx(const ServerEventEx&) = delete;
    ServerEventEx& operator=(const ServerEventEx&) = delete;

    enServerEvent Event() const { return m_event; }
    // The parameters, while the event lives.
    const VARIANT& Param1() const { return m_param1; }
    const VARIANT& Param2() const { return m_param2; }

private:
    enServerEvent m_event;
    VARIANT m_param1;
    VARIANT m_param2;
};

} // namespace Server

// The extended queue: the events in the order of their arrival, under a lock of its own. The
// queue holds the only reference to each event until the pump takes them all.
class ServerEventExQueue {
public:
    HRESULT Push(Rc::Pointer<Server::ServerEventEx> event);
    // Everything queued, leaving the queue empty.
    std::vector<Rc::Pointer<Server::ServerEventEx>> TakeAll();
    void Clear();

private:
    Zelk::Threading::CriticalSectionWrapper m_lock;
    std::vector<Rc::Pointer<Server::ServerEventEx>> m_events ZELK_GUARDED_BY(m_lock);
};

// The queues of the process.
CServerEventQueue& serverEventQueue();
ServerEventExQueue& serverEventExQueue();
