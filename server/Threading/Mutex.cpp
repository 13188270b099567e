#include "Threading/Mutex.h"

#include "win32/Mutex.h"

namespace Zelk::Threading {

Mutex::Mutex(const char* name) : m_handle(CreateMutexA(nullptr, FALSE, name)) {}

Mutex::~Mutex()
{
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

bool Mutex::Lock(DWORD milliseconds)
{
    if (m_handle == nullptr) {
        return false;
    }
    return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

bool Mutex::Unlock()
{
    return m_handle != nullptr && ReleaseMutex(m_handle) != FALSE;
}

} // namespace Zelk::Threading
