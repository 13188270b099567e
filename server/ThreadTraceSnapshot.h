// Thread trace lists: the COM class ThreadTraceSnapshot, a list of (thread id, thread name)
// pairs that a client creates, fills and reads back through IThreadTraceSnapshot; and
// CThreadTraceList, a lockable map of thread names that copies itself into such a snapshot.
#pragma once

#include "RegistrationScripts.h"
#include "Threading/CriticalSectionWrapper.h"

#include "com/OwnedBstr.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One entry of a snapshot: a thread id and its name (owned; null stays null).
class CThreadInfo {
public:
    // Copies the name; throws CAtlException(E_OUTOFMEMORY) when the copy fails.
    CThreadInfo(int32_t threadId, BSTR threadName);
    CThreadInfo(const CThreadInfo& other);
    CThreadInfo(CThreadInfo&&) noexcept = default;
    CThreadInfo& operator=(const CThreadInfo& other);
    CThreadInfo& operator=(CThreadInfo&&) noexcept = default;
    virtual ~CThreadInfo() = default;

    int32_t threadId() const { return m_threadId; }
    BSTR threadName() const { return m_threadName.get(); }

private:
    int32_t m_threadId;
    Com::OwnedBstr m_threadName;
};

// Aggregatable; a new object per request. Its four methods are serialised by the list's lock.
class CThreadTraceSnapshot : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CThreadTraceSnapshot, &CLSID_ThreadTraceSnapshot>,
                             public IThreadTraceSnapshot {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_THREADTRACESNAPSHOT)

    BEGIN_COM_MAP(CThreadTraceSnapshot)
    COM_INTERFACE_ENTRY(IThreadTraceSnapshot)
    END_COM_MAP()

    // E_POINTER for a null pVal.
    HRESULT get_ThreadCount(LONG* pVal) override;
    // Entry i when i, taken as unsigned, is below the count; otherwise S_FALSE, pVal unwritten.
    HRESULT get_ThreadId(int i, LONG* pVal) override;
    // The same with a new copy of the name (null for a null name).
    HRESULT get_ThreadName(int i, BSTR* pVal) override;
    // Appends an entry with a copy of the name.
    HRESULT AddThread(int ThreadId, BSTR ThreadName) override;

private:
    Zelk::Threading::CriticalSectionWrapper m_lock;
    std::vector<CThreadInfo> m_threads; // in the order they were added
};

// Thread names by id, for the server's own code.
class CThreadTraceList {
public:
    CThreadTraceList() = default;
    CThreadTraceList(const CThreadTraceList&) = delete;
    CThreadTraceList& operator=(const CThreadTraceList&) = delete;
    virtual ~CThreadTraceList() = default;

    // Stores the name (Windows-1252; null is empty) under an id not yet present and answers
    // true; an id already present keeps its first name and answers false.
    bool add(DWORD threadId, const char* threadName);
    // Calls AddThread on the object's IThreadTraceSnapshot once per entry, in ascending id order,
    // ignoring the answers; an object without that interface receives nothing.
    void fill(IUnknown* object);

private:
    Zelk::Threading::CriticalSectionWrapper m_lock;
    std::map<DWORD, std::u16string> m_names;
};
