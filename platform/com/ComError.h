// _com_error: the exception that carries a failed HRESULT and, when the failing component
// supplied one, its error information.
#pragma once

#include "com/ErrorInfo.h"

#include <string>

class _com_error {
public:
    // Takes `info` over (with `addRef` false) or adds a reference of its own (true).
    explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return m_hr; }
    // The dispatch error code of an HRESULT in 0x80040200..0x8004FFFF, else 0.
    WORD WCode() const noexcept { return HRESULTToWCode(m_hr); }
    // The error information with a reference added for the caller, or null.
    IErrorInfo* ErrorInfo() const noexcept;

    // The system's text for the HRESULT without its line end, else "IDispatch error #n" for a
    // dispatch code, else "Unknown error 0x" and the code in hexadecimal. The text lives as long
    // as this object.
    const char* ErrorMessage() const;

    // The texts of the error information; empty without it.
    std::u16string Description() const;
    std::u16string Source() const;
    std::u16string HelpFile() const;
    DWORD HelpContext() const;

    static HRESULT WCodeToHRESULT(WORD code) noexcept
    {
        return code >= 0xFE00 ? static_cast<HRESULT>(0x8004FFFFu) : static_cast<HRESULT>(0x80040200u + code);
    }
    static WORD HRESULTToWCode(HRESULT hr) noexcept
    {
        const auto value = static_cast<uint32_t>(hr);
        return value >= 0x80040200u && value <= 0x8004FFFFu ? static_cast<WORD>(value - 0x80040200u) : 0;
    }

private:
    HRESULT m_hr;
    IErrorInfo* m_info;
    mutable std::string m_message;
    mutable bool m_messageMade = false;
};
