// Closes an event when it goes.
#pragma once

#include "win32/Handle.h"

// Owns one event handle and closes it unless it is null; copying is deleted because two owners
// would close the same handle twice.
class EventHolder {
public:
    explicit EventHolder(HANDLE event) : m_event(event) {}
    ~EventHolder()
    {
        if (m_event)
            CloseHandle(m_event);
    }
    EventHolder(const EventHolder&) = delete;
    EventHolder& operator=(const EventHolder&) = delete;

    HANDLE get() const { return m_event; }

private:
    HANDLE m_event;
};
