// The program's wrappers of the two outside port controls: the port list (in the phone
// selection dialog) and the port view (the main dialog's control 1023). Each is a CWnd bound
// to the control's window; its methods call the control by dispatch id, and a failed call
// throws COleDispatchException (a new object, deleted by its catcher).
#pragma once

#include "ui/mfc/Wnd.h"

inline constexpr CLSID CLSID_Tovikportlist1 = Com::guidFromText("{73E704ED-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_Tovikportviewctrl1 = Com::guidFromText("{73E704F8-EED3-11D3-A096-00805F9B0C38}");

class CTovikportlist1 : public CWnd {
    DECLARE_DYNCREATE(CTovikportlist1)
public:
    // The control as a child of the parent; no persisted state, storage or licence key.
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;

    // Dispatch 11: shows the ports of the server.
    void SetServer(IUnknown* server);
    // Dispatch 4: the selected port id into *portId.
    void GetSelectedPortId(LONG* portId);
    // Dispatch 2, after the selection was read.
    void Release();
};

class CTovikportviewctrl1 : public CWnd {
    DECLARE_DYNCREATE(CTovikportviewctrl1)
public:
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;

    // Dispatch 7: the server, the port name to show, and the two display flags.
    void SetServer(IUnknown* server, LPCTSTR portName, LONG first, LONG second);
    // Dispatch 11.
    void SetFollow(LONG follow);
    // Dispatch 4: 4 no port or port not available, 3 a phone online in a diagnostic mode, 2 a
    // phone in download mode, other values no phone in download mode.
    LONG GetPortState();
    // Dispatch 3.
    SHORT GetPortId();
    // Dispatch 2.
    CString GetPortName();
};

// The port view's state that means "no phone selected".
constexpr LONG portViewNoPort = 4;
constexpr LONG portViewDiagnostic = 3;
constexpr LONG portViewDownload = 2;
