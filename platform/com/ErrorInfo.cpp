/*
 * Supplies the standard error object and the per-thread slot that carries one from a failing
 * callee to its caller. A callee creates the object, fills it through ICreateErrorInfo, queries it
 * for IErrorInfo and passes that to SetErrorInfo, which gives the slot a reference of its own.
 * GetErrorInfo moves that reference out to the caller, and takeErrorDescription builds on it to
 * reduce the object to plain text. The slot needs no lock because it is thread-local; the object
 * has one because its pointer may be shared.
 */
#include "com/ErrorInfo.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <new>
#include <string>

namespace {

// The standard error object. Its texts may be set and read on several threads at once
// (a server shares it with the thread that reports it), so they sit under a lock.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        // The class has two IUnknown bases, so IUnknown must be answered through the same one each
        // time: COM clients compare these pointers to tell whether two interfaces belong to one
        // object.
        if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
            *object = static_cast<IErrorInfo*>(this);
        } else if (iid == IID_ICreateErrorInfo) {
            *object = static_cast<ICreateErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The result is kept in a local because m_count must not be read once `delete this` has
        // run or another thread has released.
        ULONG count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT GetGUID(GUID* guid) override
    {
        if (guid == nullptr) {
            return E_INVALIDARG;
        }
        platform::LockGuard lock(m_mutex);
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return read(m_source, out); }
    HRESULT GetDescription(BSTR* out) override { return read(m_description, out); }
    HRESULT GetHelpFile(BSTR* out) override { return read(m_helpFile, out); }
    HRESULT GetHelpContext(DWORD* context) override
    {
        if (context == nullptr) {
            return E_INVALIDARG;
        }
        platform::LockGuard lock(m_mutex);
        *context = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        platform::LockGuard lock(m_mutex);
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return write(m_source, text); }
    HRESULT SetDescription(LPOLESTR text) override { return write(m_description, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return write(m_helpFile, text); }
    HRESULT SetHelpContext(DWORD context) override
    {
        platform::LockGuard lock(m_mutex);
        m_helpContext = context;
        return S_OK;
    }

private:
    struct Text {
        bool set = false;
        std::u16string value;
    };

    // Keeps "never set" apart from "set to an empty text": the first answers S_OK with a null
    // BSTR, the second a BSTR of length 0. The caller frees the copy.
    HRESULT read(const Text& text, BSTR* out)
    {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        platform::LockGuard lock(m_mutex);
        *out = nullptr;
        if (!text.set) {
            return S_OK;
        }
        *out = SysAllocStringLen(text.value.data(), static_cast<UINT>(text.value.size()));
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT write(Text& text, LPOLESTR value)
    {
        // Copying the text may throw; COM callers check an HRESULT, so the exception is turned
        // into one here.
        try {
            platform::LockGuard lock(m_mutex);
            text.set = value != nullptr;
            text.value = value != nullptr ? std::u16string(value) : std::u16string();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Starts at 1, the creator's reference, which is why CreateErrorInfo hands the object out
    // without AddRef.
    std::atomic<ULONG> m_count{1};
    platform::Lock m_mutex{"the error information's lock"};
    GUID m_guid{};
    Text m_source, m_description, m_helpFile;
    DWORD m_helpContext = 0;
};

// The thread's error information; released when the thread ends.
struct Slot {
    IErrorInfo* info = nullptr;
    ~Slot()
    {
        if (info != nullptr) {
            info->Release();
        }
    }
};
thread_local Slot currentError;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    auto* object = new (std::nothrow) ErrorObject;
    *out = object;
    return object == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info)
{
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    // The new object gains its reference before the old one loses its own; setting the object
    // already in the slot could otherwise destroy it.
    if (info != nullptr) {
        info->AddRef();
    }
    IErrorInfo* old = currentError.info;
    currentError.info = info;
    // Released only after the slot holds the new value, since a last release may run code that
    // uses the slot again.
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    *out = currentError.info;
    // The slot's reference passes to the caller without AddRef, so the slot must forget the
    // pointer or it would be released twice.
    currentError.info = nullptr;
    return *out == nullptr ? S_FALSE : S_OK;
}

std::u16string takeErrorDescription()
{
    IErrorInfo* info = nullptr;
    // An empty slot answers S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) {
        return {};
    }
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    // The length comes from the BSTR itself, so a NUL inside the text does not cut it short.
    std::u16string text = description != nullptr ? std::u16string(description, SysStringLen(description)) : u"";
    SysFreeString(description);
    return text;
}
