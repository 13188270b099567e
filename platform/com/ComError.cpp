/*
 * Carries an HRESULT together with an optional, reference-counted error information object. Each
 * instance holds its own reference, taken on copying and given up on destruction. The message text
 * comes from the HRESULT alone and is made on first request, while description, source and help
 * details are fetched from the information object at every call and come back empty or 0 without
 * one.
 */
#include "com/ComError.h"

#include "win32/text/SystemMessage.h"

#include <cstdio>

namespace {

// Copies the text by its stored length, so embedded NULs survive, then frees the BSTR that the
// getter handed over.
std::u16string takeText(BSTR text)
{
    std::u16string result = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return result;
}

} // namespace

// With addRef false the object takes over the caller's reference, which the destructor later
// releases.
_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept : m_hr(hr), m_info(info)
{
    if (m_info != nullptr && addRef) {
        m_info->AddRef();
    }
}

_com_error::_com_error(const _com_error& other) noexcept : m_hr(other.m_hr), m_info(other.m_info)
{
    if (m_info != nullptr) {
        m_info->AddRef();
    }
}

_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        IErrorInfo* old = m_info;
        m_hr = other.m_hr;
        m_info = other.m_info;
        // The new reference is taken before the old one is released, because both may be the same
        // object and the old reference its last.
        if (m_info != nullptr) {
            m_info->AddRef();
        }
        if (old != nullptr) {
            old->Release();
        }
        // The cached message belongs to the previous HRESULT.
        m_message.clear();
        m_messageMade = false;
    }
    return *this;
}

_com_error::~_com_error()
{
    if (m_info != nullptr) {
        m_info->Release();
    }
}

IErrorInfo* _com_error::ErrorInfo() const noexcept
{
    // The caller gets a reference of its own and must release it.
    if (m_info != nullptr) {
        m_info->AddRef();
    }
    return m_info;
}

const char* _com_error::ErrorMessage() const
{
    if (!m_messageMade) {
        if (auto text = platform::systemMessage(static_cast<DWORD>(m_hr))) {
            m_message = platform::withoutLineBreak(std::move(*text));
        } else {
            char buffer[48];
            if (WCode() != 0) {
                std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(WCode()));
            } else {
                std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0X", static_cast<unsigned>(m_hr));
            }
            m_message = buffer;
        }
        m_messageMade = true;
    }
    // The pointer leads into the cached string, so it must not be used after this object is
    // assigned to or destroyed.
    return m_message.c_str();
}

std::u16string _com_error::Description() const
{
    BSTR text = nullptr;
    if (m_info != nullptr) {
        m_info->GetDescription(&text);
    }
    return takeText(text);
}

std::u16string _com_error::Source() const
{
    BSTR text = nullptr;
    if (m_info != nullptr) {
        m_info->GetSource(&text);
    }
    return takeText(text);
}

std::u16string _com_error::HelpFile() const
{
    BSTR text = nullptr;
    if (m_info != nullptr) {
        m_info->GetHelpFile(&text);
    }
    return takeText(text);
}

DWORD _com_error::HelpContext() const
{
    DWORD context = 0;
    if (m_info != nullptr) {
        m_info->GetHelpContext(&context);
    }
    return context;
}
