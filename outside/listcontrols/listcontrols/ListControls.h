// The configuration program's outside controls: the client, phone and component lists, the
// port configuration control, and the server name combo and server button. They are our own
// in-process classes under the program's class ids, served from memory while a
// ListControls::ClassRegistration lives, and hosted by the framework's control host; each
// draws itself only through controls of the window model (a report list view, buttons, an
// edit, a combo box) inside a container window of its own, which takes the host's slot.
//
// The lists follow the server they were given: each advises its own sink on the server's
// ITovikServerEvents (the client and component lists events 5, the phone list 3, 5 and 14, the
// port configuration control 4 and 6, and every list 2, the server stopping, after which it lets
// go of the server and its agent and shows empty until it is given another); an event only
// posts a message to the control's window.
// From there a list sends its parent WM_NOTIFY code 1 (its window the source), and the page's
// answer (client list 5, phone list 13, component list 7) makes it read its rows again; the
// port configuration control, whose page takes no notification, reads them again itself.
//
// Dispatch ids (every list):
//   1  method (): nothing (the page calls it before the agent);
//   2  method (): lets go of everything held: rows, event sink, server, agent;
//   3  method (IUnknown): a configuration agent (IConfigAgent) replaces everything held and
//      its GetServer is the server shown; a server (ITovikServer) is kept only while no agent
//      is held; null lets go of the agent (and its server) only; another object fails with
//      E_NOINTERFACE;
//   the refresh and notification ids read the rows again: client list 5 and 6, phone list 13
//   and 14, port configuration control 4, component list 6 and 7.
// Phone list properties 5 to 10 (32-bit, get and put): whether its columns port id, port
// label, status, mode, ESN and model show (nonzero: shown), first read from the initial data
// (after a 12-byte header of version and extent, six 32-bit values; the templates carry 1, 1,
// 1, 1, 0, 1). Phone list notification code 3: its selection changed.
// Server combo: property 1 (string, get and put) its text; property 2 (32-bit, get) the height
// it wants, one text line and its frame in device-independent pixels; event 1 (string) when a
// name is chosen from its list, which holds this computer's name only. Server button: event 1
// (string, this computer's name) when pressed.
// Any other dispatch id answers DISP_E_MEMBERNOTFOUND; a wrong argument type
// DISP_E_TYPEMISMATCH, a wrong count DISP_E_BADPARAMCOUNT.
//
// A server that went away (its calls fail) shows as an empty list; no call waits for it.
#pragma once

#include "com/Activation.h"
#include "com/Guid.h"

#include <vector>

namespace ListControls {

inline constexpr CLSID CLSID_TovikClientList = Com::guidFromText("{73E704F4-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPhoneList = Com::guidFromText("{73E704E2-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPortConfigCtrl = Com::guidFromText("{73E704F1-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikObjectList = Com::guidFromText("{73E704F7-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerCombo = Com::guidFromText("{73E704EA-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerButton = Com::guidFromText("{73E704E7-EED3-11D3-A096-00805F9B0C38}");

// The default event interfaces (dispatch interfaces) of the classes that fire events.
inline constexpr IID DIID_TovikServerComboEvents = Com::guidFromText("{B3072837-0BFB-4477-9764-23137040C944}");
inline constexpr IID DIID_TovikServerButtonEvents = Com::guidFromText("{0C474E2C-F263-4E48-8598-07403ED853B5}");

// The ids of the port configuration control's own child controls (inside its container).
enum PortConfigItem : int {
    portConfigText = 102, // the edit: a port name to add, or a label to set
    portConfigAdd = 103,
    portConfigRemove = 104,
    portConfigEnable = 105,
    portConfigDisable = 106,
    portConfigLabel = 107,
};
// The id of each list control's report list view, and of the selectors' combo box and button,
// inside their containers.
inline constexpr int innerControlId = 100;

// The rate of a port the control adds, as the server's configuration load adds ports.
inline constexpr int32_t addedPortRate = 38400;

// Serves the six classes in this process while it lives.
class ClassRegistration {
public:
    ClassRegistration();
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

    // Whether every class was entered.
    bool registered() const;

private:
    std::vector<DWORD> m_cookies; // 0: a class not entered
};

} // namespace ListControls
