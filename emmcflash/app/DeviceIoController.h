// The failure of a volume or disk control step: the control's name and the Windows error; its
// message is "%s failed with error %u".
#pragma once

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

    CString m_operation;
    DWORD m_error;
};
