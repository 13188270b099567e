// The failure of a volume or disk control step: the control's name and the Windows error; its
// message is "%s failed with error %u".
#pragma once

#include "FileHandleAccess.h"

#include "ui/mfc/Afx.h"

class DeviceIoController {
public:
    DeviceIoController(const CString& operation, DWORD error) : m_operation(operation), m_error(error) {}
    virtual ~DeviceIoController() = default;

    CString GetMessage() const
    {
        CString message;
        message.Format(u"%s failed with error %u", static_cast<LPCTSTR>(m_operation), m_error);
        return message;
    }
    // The message, then the error in words on a line of its own.
    CString GetMessageWithWords() const { return WithErrorWords(GetMessage(), m_error); }

    // A text, then the error in words on a line of its own.
    static CString WithErrorWords(const CString& text, DWORD error)
    {
        return CString(::WithErrorWords(text.str(), error).c_str());
    }

    CString m_operation;
    DWORD m_error;
};

// A failed step as the text of its message ("%s failed with error %u"; empty: none failed),
// keeping its error for the words that a report gives after it.
class DiskStepFailure : public CString {
public:
    DiskStepFailure() = default;
    explicit DiskStepFailure(const DeviceIoController& failure)
        : CString(failure.GetMessage()), m_error(failure.m_error)
    {}
    CString WithWords() const { return DeviceIoController::WithErrorWords(*this, m_error); }

    DWORD m_error = 0;
};
