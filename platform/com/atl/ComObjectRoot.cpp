/*
 * Answers interface queries by walking entry tables, recursing into base class tables with the
 * object pointer adjusted to that base, and turns a caught exception into a failure HRESULT.
 */
#include "com/atl/ComObjectRoot.h"

#include <exception>
#include <new>

namespace Com::Detail {

namespace {

// The interface of `iid` in the map, or null. A chain entry searches its base's map.
void* find(void* object, const ComMapEntry* entries, REFIID iid)
{
    for (const ComMapEntry* e = entries; e->resolve != nullptr; ++e) {
        if (e->chain != nullptr) {
            // Depth first: a match in the base's table wins over later entries here, and a miss
            // goes on to the next entry.
            if (void* found = find(e->resolve(object), e->chain(), iid)) {
                return found;
            }
        } else if (*e->iid == iid) {
            return e->resolve(object);
        }
    }
    return nullptr;
}

} // namespace

IUnknown* comMapIdentity(void* object, const ComMapEntry* entries)
{
    const ComMapEntry& first = entries[0];
    if (first.resolve == nullptr) {
        return nullptr;
    }
    if (first.chain != nullptr) {
        return comMapIdentity(first.resolve(object), first.chain());
    }
    return static_cast<IUnknown*>(first.resolve(object));
}

HRESULT comMapQueryInterface(void* object, const ComMapEntry* entries, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    void* found = iid == IID_IUnknown ? comMapIdentity(object, entries) : find(object, entries, iid);
    if (found == nullptr) {
        return E_NOINTERFACE;
    }
    // Interface entries resolve to an IUnknown* held as void*, so this cast back is exact.
    static_cast<IUnknown*>(found)->AddRef();
    *out = found;
    return S_OK;
}

HRESULT currentExceptionResult() noexcept
{
    try {
        throw;
    } catch (const CAtlException& e) {
        // A thrown success code such as S_OK becomes E_FAIL, so callers testing FAILED still see a
        // failure.
        return FAILED(e.m_hr) ? e.m_hr : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace Com::Detail
