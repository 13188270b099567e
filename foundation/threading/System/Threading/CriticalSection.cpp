#include "System/Threading/CriticalSection.h"

namespace System::Threading {

CriticalSection::CriticalSection() : m_section(std::make_unique<Section>()) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::lock()
{
    if (!m_section) {
        return;
    }
    Section& s = *m_section;
    const std::thread::id me = std::this_thread::get_id();
    if (s.owner.load(std::memory_order_relaxed) != me) {
        s.mutex.lock();
        s.owner.store(me, std::memory_order_relaxed);
    }
    ++s.depth;
}

void CriticalSection::unlock()
{
    if (!m_section) {
        return;
    }
    Section& s = *m_section;
    if (s.owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        return;
    }
    if (--s.depth == 0) {
        s.owner.store(std::thread::id(), std::memory_order_relaxed);
        s.mutex.unlock();
    }
}

bool CriticalSection::tryLock()
{
    if (!m_section) {
        return false;
    }
    Section& s = *m_section;
    const std::thread::id me = std::this_thread::get_id();
    if (s.owner.load(std::memory_order_relaxed) != me) {
        if (!s.mutex.try_lock()) {
            return false;
        }
        s.owner.store(me, std::memory_order_relaxed);
    }
    ++s.depth;
    return true;
}

} // namespace System::Threading
