// The host of outside controls: in-process classes that make their own window inside a
// container window (com/OleControl.h gives the contract). The application framework's dialogs
// and ATL's CAxDialogImpl host them through this one host.
//
// A dialog template names an outside control by an item whose class is the control's class id
// in braces; the item's creation data, when there is any, is the control's initial data
// (the bytes IPersistStreamInit::Load reads), otherwise the control is told InitNew. Only a
// dialog whose maker asked for it (hostControlsInNextDialog) hosts them; any other dialog
// fails on such an item as on any unknown class.
//
// The control's own window takes the item's slot: it is the container's child with the
// item's id, rectangle, place among its siblings and the item's WS_TABSTOP, WS_GROUP and
// WS_DISABLED styles, hidden when the item is. The control's events (its default event
// interface) are sent to the container window as controlEventMessage, with the event's
// record. When the control's window goes, the host disconnects the events, closes the control
// and lets it go.
#pragma once

#include "ui/Resources.h"

#include "com/OleControl.h"

#include <string_view>

namespace platform::ui {

// Sent to the container window for every event of a hosted control: wParam is the control's
// id, lParam the ControlEvent. The container answers non-zero when it handled the event.
constexpr UINT controlEventMessage = 0x0375;

struct ControlEvent {
    HWND control;
    int id;
    DISPID dispid;
    DISPPARAMS* params; // as the control gave them: the last argument first
};

// The next dialog this thread makes (its template's creation) hosts outside controls.
void hostControlsInNextDialog();

// Whether the class name is a class id in braces, and which.
bool outsideControlClass(std::u16string_view className, CLSID* clsid);

// Makes the control of the class in a slot of the parent: a window rectangle in the parent's
// client pixels, the window's id and the slot's styles (WS_VISIBLE shows it). `data` of `size`
// bytes is its initial data; none (size 0) means InitNew. Answers the control's window, or
// the failure with nothing left behind: the activation's error, E_NOINTERFACE for a class that
// is no control (no IOleObject or IOleInPlaceObject, or initial data without
// IPersistStreamInit), E_UNEXPECTED when the control made no child window of the parent, the
// control's own answers otherwise.
HRESULT createControl(REFCLSID clsid, HWND parent, int id, DWORD style, const RECT& rect, const BYTE* data, size_t size,
                      HWND* window);

// The control hosted in the window, asked for iid; E_NOINTERFACE (and null) when the window
// hosts none, E_POINTER for a null out pointer.
HRESULT controlOf(HWND window, REFIID iid, void** object);

} // namespace platform::ui
