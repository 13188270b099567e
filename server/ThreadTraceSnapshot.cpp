/*
 * Carries pairs of thread id and name out of the server. Names collected in a map by add are
 * pushed by fill, one AddThread per entry, into a snapshot, whose entries are then read back by
 * index. The map and the snapshot each have their own lock, and fill keeps the map's while
 * AddThread takes the snapshot's, so the order is map first, then snapshot.
 */
#include "ThreadTraceSnapshot.h"

#include "Xtl/StringCast.h"
#include "com/Ref.h"

namespace {

// A copy of a BSTR, null for null; throws CAtlException(E_OUTOFMEMORY) when memory runs out.
BSTR copyOf(BSTR text)
{
    if (text == nullptr) {
        return nullptr;
    }
    BSTR copy = SysAllocStringLen(text, SysStringLen(text));
    if (copy == nullptr) {
        AtlThrow(E_OUTOFMEMORY);
    }
    return copy;
}

} // namespace

using Zelk::Threading::CriticalSectionWrapper;

CThreadInfo::CThreadInfo(int32_t threadId, BSTR threadName) : m_threadId(threadId), m_threadName(copyOf(threadName)) {}

CThreadInfo::CThreadInfo(const CThreadInfo& other)
    : m_threadId(other.m_threadId), m_threadName(copyOf(other.m_threadName.get()))
{}

CThreadInfo& CThreadInfo::operator=(const CThreadInfo& other)
{
    if (this != &other) {
        // The copy is made before the old name is given up and before the id changes, so a failed
        // allocation leaves this entry as it was.
        m_threadName.attach(copyOf(other.m_threadName.get()));
        m_threadId = other.m_threadId;
    }
    return *this;
}

HRESULT CThreadTraceSnapshot::get_ThreadCount(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const CriticalSectionWrapper::Hold guard(m_lock);
    *pVal = static_cast<LONG>(m_threads.size());
    return S_OK;
}

HRESULT CThreadTraceSnapshot::get_ThreadId(int i, LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const CriticalSectionWrapper::Hold guard(m_lock);
    // The cast turns a negative index into a very large one (-1 becomes 4294967295), so one
    // comparison rejects both ends.
    if (static_cast<unsigned>(i) >= m_threads.size()) {
        return S_FALSE;
    }
    *pVal = m_threads[static_cast<unsigned>(i)].threadId();
    return S_OK;
}

HRESULT CThreadTraceSnapshot::get_ThreadName(int i, BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const CriticalSectionWrapper::Hold guard(m_lock);
    if (static_cast<unsigned>(i) >= m_threads.size()) {
        return S_FALSE;
    }
    try {
        *pVal = copyOf(m_threads[static_cast<unsigned>(i)].threadName());
    } catch (const CAtlException& e) {
        return e;
    }
    return S_OK;
}

HRESULT CThreadTraceSnapshot::AddThread(int ThreadId, BSTR ThreadName)
{
    const CriticalSectionWrapper::Hold guard(m_lock);
    try {
        // Two things can fail here: copying the name throws CAtlException, growing the vector
        // throws std::bad_alloc. Both become results, because no exception may cross a COM call,
        // and the list keeps its old entries.
        m_threads.emplace_back(ThreadId, ThreadName);
    } catch (const CAtlException& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool CThreadTraceList::add(DWORD threadId, const char* threadName)
{
    const CriticalSectionWrapper::Hold guard(m_lock);
    return m_names.try_emplace(threadId, Xtl::widen(threadName != nullptr ? threadName : "")).second;
}

void CThreadTraceList::fill(IUnknown* object)
{
    Com::Ref<IThreadTraceSnapshot> snapshot;
    if (object == nullptr || FAILED(object->QueryInterface(&snapshot))) {
        return;
    }
    const CriticalSectionWrapper::Hold guard(m_lock);
    for (const auto& [id, name] : m_names) {
        // A temporary BSTR for the call only: AddThread copies it, and text frees it at the end of
        // each turn.
        Com::OwnedBstr text(SysAllocStringLen(name.data(), static_cast<UINT>(name.size())));
        snapshot->AddThread(static_cast<int>(id), text.get());
    }
}
