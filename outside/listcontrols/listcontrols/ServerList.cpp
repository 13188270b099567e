/*
 * Holds what the list controls share: a container window with a report list view in it, filled
 * from the rows that the derived class reads. Dispatch calls arrive in call, which takes or drops
 * an agent or server, or reads the rows again. Events from the server arrive in serverEvent, which
 * either drops everything or passes the change on to serverChanged. While the list is being
 * emptied or filled, m_filling is set so that handleMessage does not take the list's own
 * notifications for a selection by the user.
 */
#include "listcontrols/ServerList.h"

#include "listcontrols/ListControls.h"

#include "ui/Controls.h"
#include "win32/windows/Window.h"

#include <algorithm>

namespace ListControls {

HRESULT noArguments(DISPPARAMS* params)
{
    return PortControls::ControlBase::argumentCount(params) == 0 ? S_OK : DISP_E_BADPARAMCOUNT;
}

ServerList::ServerList(const CLSID& clsid, std::vector<ListColumn> columns, uint32_t followed,
                       std::vector<DISPID> rereads)
    : ControlBase(clsid), m_columns(std::move(columns)), m_followed(followed), m_rereads(std::move(rereads))
{}

HRESULT ServerList::call(DISPID id, DISPPARAMS* params, VARIANT*)
{
    // These ids differ from control to control, {5, 6} for the client list and {4} for the port
    // configuration control, so they can't be cases of the switch.
    if (std::find(m_rereads.begin(), m_rereads.end(), id) != m_rereads.end()) {
        if (HRESULT hr = noArguments(params); FAILED(hr)) {
            return hr;
        }
        refresh();
        return S_OK;
    }
    switch (id) {
    case 1: return noArguments(params);
    case 2:
        if (HRESULT hr = noArguments(params); FAILED(hr)) {
            return hr;
        }
        drop();
        return S_OK;
    case 3: {
        if (argumentCount(params) != 1) {
            return DISP_E_BADPARAMCOUNT;
        }
        VARIANT* object = argument(params, 0, VT_UNKNOWN);
        if (!object) {
            return DISP_E_TYPEMISMATCH;
        }
        HRESULT hr = take(object->punkVal);
        // Runs even when take failed; the result is kept aside so that the caller still gets the
        // failure.
        refresh();
        return hr;
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

// An agent outranks a server. The agent interface is asked for first, and a server given while an
// agent is held is accepted with S_OK but not kept. Its interface is queried all the same, so an
// unsuitable object fails whether or not an agent is held. Null with no agent held changes
// nothing, and a server given directly stays.
HRESULT ServerList::take(IUnknown* object)
{
    if (!object) {
        if (m_agent) {
            m_agent.reset();
            setServer(nullptr);
        }
        return S_OK;
    }
    Com::Ref<IConfigAgent> agent;
    if ((agent = Com::query<IConfigAgent>(object))) {
        // An agent whose server has gone leaves the list empty, not failed: the page goes on.
        Com::Ref<ITovikServer> server;
        if (FAILED(agent->GetServer(&server))) {
            server.reset();
        }
        m_agent = agent;
        setServer(server.get());
        return S_OK;
    }
    Com::Ref<ITovikServer> server;
    HRESULT hr = object->QueryInterface(&server);
    if (FAILED(hr)) {
        return hr;
    }
    return m_agent ? S_OK : setServer(server.get());
}

void ServerList::serverEvent(enServerEvent event)
{
    if (event == serverEventServerStopping) {
        drop();
        return;
    }
    serverChanged();
}

// Empties the list directly instead of calling refresh, so no rows are read; the columns stay. It
// may run before there is a window, and then only lets go of the agent and server.
void ServerList::drop()
{
    m_agent.reset();
    setServer(nullptr);
    if (m_list && m_window) {
        m_filling = true;
        SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
        m_filling = false;
    }
}

RECT ServerList::layOut(HWND, const RECT& client)
{
    return client;
}

HWND ServerList::makeWindow(HWND parent, const RECT& rect)
{
    HWND container = makeContainer(parent, rect);
    if (!container) {
        return nullptr;
    }
    // The children come before the list because layOut places them and returns the area left for
    // the list; the port configuration control measures its buttons there.
    makeChildren(container);
    // The container's own coordinates start at 0, 0: a slot from 10, 20 to 310, 220 becomes 0, 0,
    // 300, 200.
    const RECT area = layOut(container, RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top});
    m_list =
        CreateWindowExW(0, WC_LISTVIEWW, u"",
                        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                        area.left, area.top, area.right - area.left, area.bottom - area.top, container,
                        reinterpret_cast<HMENU>(static_cast<intptr_t>(innerControlId)), nullptr, nullptr);
    if (!m_list) {
        // Destroying the container destroys the children made in it as well.
        DestroyWindow(container);
        return nullptr;
    }
    SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    return container;
}

void ServerList::layOutAll()
{
    // A WM_SIZE can arrive before the list exists, while the container is still being set up.
    if (!m_window || !m_list) {
        return;
    }
    RECT client{};
    GetClientRect(m_window, &client);
    const RECT area = layOut(m_window, client);
    MoveWindow(m_list, area.left, area.top, std::max<LONG>(area.right - area.left, 0),
               std::max<LONG>(area.bottom - area.top, 0), TRUE);
    fitColumns();
}

void ServerList::fitColumns()
{
    // The shown columns widen to their texts where the list has room, the last reaching the
    // list's right edge.
    std::vector<int> least;
    // Hidden columns are left out, so positions here are those of the list view. With ESN hidden,
    // the phone list gives 60, 120, 120, 120, 60.
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (columnShown(c)) {
            least.push_back(m_columns[c].width);
        }
    }
    if (m_list) {
        PortControls::fitColumnsToText(m_list, least);
    }
}

bool ServerList::selectedKey(LPARAM& key) const
{
    return m_window && PortControls::selectedRowData(m_list, key);
}

void ServerList::refresh()
{
    if (!m_list || !m_window) {
        return;
    }
    // The selection is remembered by key, not by index, since rows may have come or gone before it
    // in the new reading.
    LPARAM selected = 0;
    const bool hadSelection = selectedKey(selected);
    const std::vector<ListRow> rows = readRows();

    m_filling = true;
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    // Deletes the first column until the message returns FALSE, when none is left.
    while (SendMessageW(m_list, LVM_DELETECOLUMN, 0, 0)) {
    }
    std::vector<size_t> shown;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (!columnShown(c)) {
            continue;
        }
        LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH,
                         LVCFMT_LEFT,
                         m_columns[c].width,
                         const_cast<char16_t*>(m_columns[c].heading),
                         0,
                         0,
                         0,
                         0};
        // The position counts shown columns only, so they stay without gaps: with ESN hidden,
        // Model has index 5 in m_columns but goes in at position 4.
        SendMessageW(m_list, LVM_INSERTCOLUMNW, shown.size(), reinterpret_cast<LPARAM>(&column));
        shown.push_back(c);
    }
    int index = 0;
    for (const ListRow& row : rows) {
        for (size_t s = 0; s < shown.size(); ++s) {
            const size_t c = shown[s];
            std::u16string text = c < row.cells.size() ? row.cells[c] : std::u16string();
            LVITEMW item{};
            item.iItem = index;
            item.iSubItem = static_cast<int>(s);
            item.pszText = text.data();
            // The first shown column inserts the item, with its key; the texts of the others can
            // only be set on an item that exists.
            if (s == 0) {
                item.mask = LVIF_TEXT | LVIF_PARAM;
                item.lParam = row.key;
                SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            } else {
                SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
            }
        }
        // With every column hidden the loop above inserted nothing. The row still goes in, so that
        // index stays in step with the items and the selection can be restored.
        if (shown.empty()) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = index;
            item.lParam = row.key;
            SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        if (hadSelection && row.key == selected) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
        }
        ++index;
    }
    // Comes after the rows, because the widths follow their texts.
    fitColumns();
    m_filling = false;
}

bool ServerList::handleMessage(UINT message, WPARAM, LPARAM lParam, LRESULT&)
{
    if (message == WM_SIZE) {
        layOutAll(); // then the container's own handling
        return false;
    }
    if (message != WM_NOTIFY || m_filling) {
        return false;
    }
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != m_list || header->code != LVN_ITEMCHANGED) {
        return false;
    }
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    // Only a flip of the selected bit counts. An item that goes from selected and focused to
    // selected alone differs in the focus bit, and is passed over.
    if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED)) {
        selectionChanged();
    }
    return false;
}

} // namespace ListControls
