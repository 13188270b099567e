// The answer of a COM method whose body may throw: what the body answers, E_OUTOFMEMORY when an
// allocation fails (std::bad_alloc, or a CAtlException carrying E_OUTOFMEMORY) and E_FAIL for any
// other exception, so that no exception ever leaves a method of the contract.
//
//     HRESULT CThing::Method(SHORT id) { return guardedCall([&] { return lookUp(id); }); }
#pragma once

#include "com/ComError.h"
#include "com/atl/Atl.h"

#include <new>
#include <utility>

template<class Body>
HRESULT guardedCall(Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const CAtlException& e) {
        return e.m_hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// The same, except that a COM error raised on the way (CAtlException, _com_error) answers the
// HRESULT it carries.
template<class Body>
HRESULT guardedComCall(Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const CAtlException& e) {
        return e.m_hr;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_FAIL;
    }
}
