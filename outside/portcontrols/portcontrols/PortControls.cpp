/*
 * Provides two controls on top of ControlBase and registers their class objects: a list of the
 * server's ports with one selectable row, and a drop-down list that shows one current port. In
 * both, calls by dispatch id and server events end in refresh(), which reads the ports again
 * through readPorts and refills the window. Each refresh saves the user's choice before emptying
 * the window and looks for it again afterwards, the list by port id and the drop-down list by
 * name. ClassRegistration holds both registrations for as long as it lives.
 */
#include "portcontrols/PortControls.h"

#include "portcontrols/ControlBase.h"
#include "portcontrols/PortInfo.h"

#include "ui/Controls.h"
#include "win32/windows/Window.h"

#include <vector>

namespace PortControls {
namespace {

// Stands for "no port" wherever a port id is answered.
constexpr int noPort = -1;

// Every method asks for exactly `count` arguments.
bool countIs(DISPPARAMS* params, UINT count)
{
    return ControlBase::argumentCount(params) == count;
}

class PortList final : public ControlBase {
public:
    // No event interface is passed, so this control has no connection point and fireEvent would do
    // nothing.
    PortList() : ControlBase(CLSID_TovikPortList) {}

protected:
    HRESULT call(DISPID id, DISPPARAMS* params, VARIANT*) override
    {
        switch (id) {
        case 11: {
            if (!countIs(params, 1)) {
                return DISP_E_BADPARAMCOUNT;
            }
            VARIANT* server = argument(params, 0, VT_UNKNOWN);
            if (!server) {
                return DISP_E_TYPEMISMATCH;
            }
            // A null object is accepted and lets go of the server. The rows are rebuilt even when
            // setServer fails, and the caller still gets that failure.
            HRESULT hr = setServer(server->punkVal);
            refresh();
            return hr;
        }
        case 4: {
            if (!countIs(params, 1)) {
                return DISP_E_BADPARAMCOUNT;
            }
            // The answer goes through the caller's pointer and not through the call's result, so
            // the argument must be exactly a VT_I4 by reference. Without a selected row or a
            // window it is -1.
            VARIANT* selected = argument(params, 0, VT_I4 | VT_BYREF);
            if (!selected || !selected->plVal) {
                return DISP_E_TYPEMISMATCH;
            }
            *selected->plVal = selectedPort();
            return S_OK;
        }
        case 2:
            if (!countIs(params, 0)) {
                return DISP_E_BADPARAMCOUNT;
            }
            setServer(nullptr);
            refresh();
            return S_OK;
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    // Makes only the empty list with its headings; DoVerb calls refresh() afterwards, which fills
    // in the rows.
    HWND makeWindow(HWND parent, const RECT& rect) override
    {
        HWND list = CreateWindowExW(
            0, WC_LISTVIEWW, u"", WS_CHILD | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
            rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
        if (!list) {
            return nullptr;
        }
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
        const char16_t* headings[] = {u"Port", u"Label", u"Phone"};
        for (int i = 0; i < 3; ++i) {
            LVCOLUMNW column{
                LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, columnWidths[i], const_cast<char16_t*>(headings[i]), 0, i, 0, 0};
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
        }
        return list;
    }

    // Rebuilds the rows; the selected port stays selected while it is there.
    void refresh() override
    {
        if (!m_window) {
            return;
        }
        // Must be read before the rows are deleted, as the selection goes with them. It is kept as
        // a port id, not a row: if port 3 moves from row 1 to row 0 because another port went, it
        // is still the one selected.
        const LONG selected = selectedPort();
        SendMessageW(m_window, LVM_DELETEALLITEMS, 0, 0);
        const std::vector<PortInfo> ports = readPorts(server().get());
        int row = 0;
        for (const PortInfo& port : ports) {
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = row;
            item.pszText = const_cast<char16_t*>(port.name.c_str());
            item.lParam = port.id;
            // Inserting sets the first column only. The other cells can be set only once the row
            // exists, so setCell follows.
            SendMessageW(m_window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            setCell(row, 1, port.label);
            setCell(row, 2, port.phoneText());
            if (port.id == selected) {
                LVITEMW state{};
                state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                state.state = LVIS_SELECTED | LVIS_FOCUSED;
                SendMessageW(m_window, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
            }
            ++row;
        }
        // Comes last because the widths are measured from the texts now in the list.
        fitColumnsToText(m_window, {columnWidths, columnWidths + 3});
    }

private:
    void setCell(int row, int column, const std::u16string& text)
    {
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = const_cast<char16_t*>(text.c_str());
        SendMessageW(m_window, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    }

    static constexpr int columnWidths[] = {80, 80, 160}; // each column's least width

    LONG selectedPort() const
    {
        LPARAM port = noPort;
        return selectedRowData(m_window, port) ? static_cast<LONG>(port) : noPort;
    }
};

// The drop-down list's lines and m_ports run in parallel: line i shows m_ports[i]. The box must
// therefore stay unsorted, and refresh() must change both together.
class PortView final : public ControlBase {
public:
    PortView() : ControlBase(CLSID_TovikPortView) {}

    static constexpr char16_t noServerText[] = u"no ZELK Server connected";

protected:
    HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        switch (id) {
        case 7: {
            if (!countIs(params, 4)) {
                return DISP_E_BADPARAMCOUNT;
            }
            VARIANT* server = argument(params, 0, VT_UNKNOWN);
            VARIANT* name = argument(params, 1, VT_BSTR);
            VARIANT* first = argument(params, 2, VT_I4);
            VARIANT* second = argument(params, 3, VT_I4);
            if (!server || !name || !first || !second) {
                return DISP_E_TYPEMISMATCH;
            }
            HRESULT hr = setServer(server->punkVal);
            m_name = textOf(name->bstrVal);
            m_flags[0] = first->lVal;
            m_flags[1] = second->lVal;
            refresh();
            return hr;
        }
        case 11: {
            // argument() checks the index itself, so asking before the count is tested is
            // harmless; a wrong count is still reported ahead of a wrong type.
            VARIANT* follow = argument(params, 0, VT_I4);
            if (!countIs(params, 1)) {
                return DISP_E_BADPARAMCOUNT;
            }
            if (!follow) {
                return DISP_E_TYPEMISMATCH;
            }
            // Decides whether each query below reads the ports again. With 0 a query answers from
            // the ports read last, unless there are none; server events refresh the control either
            // way.
            m_following = follow->lVal != 0;
            refresh();
            return S_OK;
        }
        case 4:
        case 3:
        case 2: {
            if (!countIs(params, 0)) {
                return DISP_E_BADPARAMCOUNT;
            }
            if (m_following || m_ports.empty()) {
                refresh();
            }
            // Taken after the refresh, because the pointer leads into m_ports, which a refresh
            // replaces.
            const PortInfo* port = current();
            if (!result) {
                return S_OK;
            }
            if (id == 4) {
                result->vt = VT_I4;
                result->lVal = port ? port->state() : portStateUnavailable;
            } else if (id == 3) {
                result->vt = VT_I2;
                result->iVal = port ? port->id : SHORT(noPort);
            } else {
                // The remembered name is answered when no port is current. If COM7 was chosen and
                // has gone, id 2 still says COM7 while id 4 says unavailable and id 3 says -1.
                const std::u16string& name = port ? port->name : m_name;
                result->vt = VT_BSTR;
                // The caller owns the new string and frees it with the result.
                result->bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
            }
            return S_OK;
        }
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    HWND makeWindow(HWND parent, const RECT& rect) override
    {
        return CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, rect.left,
                               rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr,
                               nullptr);
    }

    // Reads the ports again; the current one is the one the user chose in the list, else the
    // one of the remembered name.
    void refresh() override
    {
        // The choice must be looked up before m_ports is replaced, while the lines of the box
        // still match it. Without a choice the old name is kept, so a port that went away is
        // selected again when it returns.
        if (const PortInfo* chosen = current(); chosen && m_window) {
            m_name = chosen->name;
        }
        m_ports = readPorts(server().get());
        if (!m_window) {
            return;
        }
        SendMessageW(m_window, CB_RESETCONTENT, 0, 0);
        if (!server()) {
            // Said, not left blank: the one line stands for no port (state 4, id -1).
            SendMessageW(m_window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(noServerText));
            SendMessageW(m_window, CB_SETCURSEL, 0, 0);
            return;
        }
        int selected = -1;
        for (size_t i = 0; i < m_ports.size(); ++i) {
            const std::u16string text = m_ports[i].describe();
            SendMessageW(m_window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            // The first match wins, and an empty name takes the first port. If nothing matches,
            // selected stays -1, and CB_SETCURSEL with -1 leaves the box without a selection.
            if (selected < 0 && (m_name.empty() ? i == 0 : sameName(m_ports[i].name, m_name))) {
                selected = static_cast<int>(i);
            }
        }
        SendMessageW(m_window, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    }

private:
    static bool sameName(const std::u16string& a, const std::u16string& b)
    {
        // The sizes are compared first, since std::equal takes no end for the second text and
        // would read past a shorter one. Only A to Z are folded: COM7 equals com7, but accented
        // letters must match exactly.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
                   auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
                   return lower(x) == lower(y);
               });
    }

    const PortInfo* current() const
    {
        if (!m_window) {
            return nullptr;
        }
        const auto index = static_cast<int>(SendMessageW(m_window, CB_GETCURSEL, 0, 0));
        // The index is negative when nothing is selected; one beyond m_ports belongs to a line
        // that is no port.
        if (index < 0 || static_cast<size_t>(index) >= m_ports.size()) {
            return nullptr;
        }
        return &m_ports[static_cast<size_t>(index)];
    }

    std::vector<PortInfo> m_ports;
    std::u16string m_name;
    LONG m_flags[2] = {0, 0};
    bool m_following = true;
};

} // namespace

// The two classes are registered independently, so one can fail and the other still work. A cookie
// of 0 marks a class as not registered, and the destructor skips it. The factories are never
// deleted, so the registered pointers stay valid until they are revoked.
ClassRegistration::ClassRegistration()
{
    if (FAILED(Com::registerInprocClass(CLSID_TovikPortList, &ControlFactory<PortList>::instance(), nullptr,
                                        &m_listCookie))) {
        m_listCookie = 0;
    }
    if (FAILED(Com::registerInprocClass(CLSID_TovikPortView, &ControlFactory<PortView>::instance(), nullptr,
                                        &m_viewCookie))) {
        m_viewCookie = 0;
    }
}

ClassRegistration::~ClassRegistration()
{
    if (m_listCookie) {
        Com::revokeInprocClass(m_listCookie);
    }
    if (m_viewCookie) {
        Com::revokeInprocClass(m_viewCookie);
    }
}

} // namespace PortControls
