#include "System/Threading/CriticalSection.h"

namespace System::Threading {

// The section's own lock is this lock: what the analysis checks is in the declarations.
void CriticalSection::lock() ZELK_NO_THREAD_SAFETY_ANALYSIS
{
    m_section.lock();
}

void CriticalSection::unlock() ZELK_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_section.heldByMe()) {
        m_section.unlock();
    }
}

bool CriticalSection::tryLock() ZELK_NO_THREAD_SAFETY_ANALYSIS
{
    return m_section.tryLock();
}

} // namespace System::Threading
