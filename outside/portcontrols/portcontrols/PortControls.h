// The port list and the port view: our own small outside controls of the server's ports,
// in-process classes that the framework's control host makes by class id.
//
// Port list (a report list, one row a port: name, label, what is on it). Its methods:
//   11 (IUnknown server): shows the server's ports and follows its events;
//   4  (pointer to a 32-bit integer): receives the port id of the selected row, -1 for none;
//   2  (): lets go of the server (the list empties).
// Port view (a drop-down list of the ports, one of them current; the user may choose another).
// Its methods:
//   7  (IUnknown server, text name, 32-bit, 32-bit): shows the server's ports and makes the
//      port of that name current (the first port when the name is empty); the two numbers are
//      the host's display flags and are kept; without a server the list's one line says
//      "no ZELK Server connected" (no port);
//   11 (32-bit): 0 stops following the server's events, anything else follows them;
//   4  () 32-bit: the current port's state (PortInfo.h: 4 no port or not available, 3 a phone
//      online in a diagnostic mode, 2 a phone in download mode, 1 anything else);
//   3  () 16-bit: the current port's id, -1 for none;
//   2  () text: the current port's name (the name asked for when that port is not there).
// A call whose server is not a TovikServer fails with the QueryInterface's answer; a wrong
// argument type with DISP_E_TYPEMISMATCH, a wrong count with DISP_E_BADPARAMCOUNT, an unknown
// id with DISP_E_MEMBERNOTFOUND.
#pragma once

#include "com/Activation.h"
#include "com/Guid.h"

namespace PortControls {

inline constexpr CLSID CLSID_TovikPortList = Com::guidFromText("{73E704ED-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPortView = Com::guidFromText("{73E704F8-EED3-11D3-A096-00805F9B0C38}");

// Serves both classes in this process while it lives.
class ClassRegistration {
public:
    ClassRegistration();
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

    // Whether both classes were entered.
    bool registered() const { return m_listCookie != 0 && m_viewCookie != 0; }

private:
    DWORD m_listCookie = 0;
    DWORD m_viewCookie = 0;
};

} // namespace PortControls
