/*
 * Wraps a named system mutex so that failures come back as values: the constructor keeps the error
 * code of a failed creation, and each later take or release tests the handle first and answers
 * false without one.
 */
#include "Threading/Mutex.h"

#include "win32/LastError.h"
#include "win32/process/Root.h"
#include "win32/sync/Mutex.h"
#include "win32/text/SystemMessage.h"

#include <exception>

namespace Zelk::Threading {

Mutex::Mutex(const char* name) : m_name(name != nullptr ? name : ""), m_handle(CreateMutexA(nullptr, FALSE, name))
{
    if (!m_handle) {
        // Read at once, because a later system call on this thread may overwrite the code.
        m_creationError = GetLastError();
    }
}

Mutex::~Mutex() = default;

std::string Mutex::CreationFailure() const
{
    std::string folder;
    try {
        folder = platform::stateRoot() + "/locks";
    } catch (const std::exception& e) {
        // When the state root cannot be found, the reason for that takes the folder's place, so
        // the caller still gets a complete line.
        folder = std::string("the state root (") + e.what() + ")";
    }
    std::string line =
        "the lock \"" + m_name + "\" cannot be made in " + folder + ": " + platform::systemMessageLine(m_creationError);
    if (m_creationError == ERROR_DISK_FULL) {
        line += " Free some space on that file system, then try again.";
    }
    return line;
}

bool Mutex::Lock(DWORD milliseconds)
{
    if (!m_handle) {
        return false;
    }
    return WaitForSingleObject(m_handle.get(), milliseconds) == WAIT_OBJECT_0;
}

bool Mutex::LockTakingAbandoned(DWORD milliseconds, bool& abandoned)
{
    abandoned = false;
    if (!m_handle) {
        return false;
    }
    const DWORD result = WaitForSingleObject(m_handle.get(), milliseconds);
    // WAIT_ABANDONED_0 also makes the caller the owner, so this true answer must be matched by an
    // Unlock like the normal one.
    abandoned = result == WAIT_ABANDONED_0;
    return result == WAIT_OBJECT_0 || abandoned;
}

bool Mutex::Unlock()
{
    return m_handle && ReleaseMutex(m_handle.get()) != FALSE;
}

} // namespace Zelk::Threading
