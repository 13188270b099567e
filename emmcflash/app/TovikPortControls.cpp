/*
 * Forwards typed C++ calls to two ActiveX controls through late-bound dispatch. Create has to come
 * first, because InvokeHelper works on the control which that call attaches to the window.
 */
#include "TovikPortControls.h"

IMPLEMENT_DYNCREATE(CTovikportlist1, CWnd)
IMPLEMENT_DYNCREATE(CTovikportviewctrl1, CWnd)

BOOL CTovikportlist1::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                             CCreateContext*)
{
    // The class name and the create context are ignored; the CLSID alone chooses what is created.
    return CreateControl(CLSID_Tovikportlist1, windowName, style, rect, parent, id);
}

void CTovikportlist1::SetServer(IUnknown* server)
{
    // One type code for each argument. InvokeHelper reads its variadic arguments by this string,
    // so codes and arguments must agree in number, order and type.
    static const BYTE params[] = VTS_UNKNOWN;
    InvokeHelper(11, DISPATCH_METHOD, VT_EMPTY, nullptr, params, server);
}

void CTovikportlist1::GetSelectedPortId(LONG* portId)
{
    // Passed by reference: the control writes straight into the caller's LONG, which must outlive
    // the call.
    static const BYTE params[] = VTS_PI4;
    InvokeHelper(4, DISPATCH_METHOD, VT_EMPTY, nullptr, params, portId);
}

void CTovikportlist1::Release()
{
    InvokeHelper(2, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
}

BOOL CTovikportviewctrl1::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                                 CCreateContext*)
{
    return CreateControl(CLSID_Tovikportviewctrl1, windowName, style, rect, parent, id);
}

void CTovikportviewctrl1::SetServer(IUnknown* server, LPCTSTR portName, LONG first, LONG second)
{
    // Four codes for the four arguments below, in the same order.
    static const BYTE params[] = VTS_UNKNOWN VTS_BSTR VTS_I4 VTS_I4;
    InvokeHelper(7, DISPATCH_METHOD, VT_EMPTY, nullptr, params, server, portName, first, second);
}

void CTovikportviewctrl1::SetFollow(LONG follow)
{
    static const BYTE params[] = VTS_I4;
    InvokeHelper(11, DISPATCH_METHOD, VT_EMPTY, nullptr, params, follow);
}

LONG CTovikportviewctrl1::GetPortState()
{
    LONG result = 0;
    InvokeHelper(4, DISPATCH_METHOD, VT_I4, &result, nullptr);
    return result;
}

SHORT CTovikportviewctrl1::GetPortId()
{
    SHORT result = 0;
    InvokeHelper(3, DISPATCH_METHOD, VT_I2, &result, nullptr);
    return result;
}

CString CTovikportviewctrl1::GetPortName()
{
    CString result;
    InvokeHelper(2, DISPATCH_METHOD, VT_BSTR, &result, nullptr);
    return result;
}
