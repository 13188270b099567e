// What the four lists of the server share: the agent or server they show (dispatch ids 1, 2
// and 3 of ListControls.h), a container window with a report list view, rows read again on
// request, and the server's events turned into the page's notification code 1.
#pragma once

#include "portcontrols/ControlBase.h"

#include "listcontrols/ListRows.h"

#include "contract/ConfigAgent.h"

#include <string>
#include <vector>

namespace ListControls {

class ServerList : public PortControls::ControlBase {
public:
    // `followed`: the server events (bits by event number) after which the list tells its page;
    // `rereads`: the dispatch ids (without arguments) that read the rows again.
    ServerList(const CLSID& clsid, std::vector<ListColumn> columns, uint32_t followed, std::vector<DISPID> rereads);

protected:
    // Dispatch ids 1, 2, 3 and the rereading ones; anything else DISP_E_MEMBERNOTFOUND.
    HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) override;
    HWND makeWindow(HWND parent, const RECT& rect) override;
    // Reads the rows again and shows them; the selected row stays selected while it is there.
    void refresh() override;
    void serverChanged() override { notifyParent(1); }
    // A server stopping: the list lets go of it and its agent and shows empty.
    void serverEvent(enServerEvent event) override;
    uint32_t followedEvents() const override { return m_followed | (uint32_t(1) << serverEventServerStopping); }
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The rows as the server has them now; empty when it fails.
    virtual std::vector<ListRow> readRows() = 0;
    // Whether the column shows; all do by default.
    virtual bool columnShown(size_t) const { return true; }
    // Makes the control's own children besides the list in the container (by default none).
    virtual void makeChildren(HWND) {}
    // Places them in the container's client rectangle (pixels), at every size of the container,
    // and answers the list's rectangle: what they leave. By default the list fills it.
    virtual RECT layOut(HWND container, const RECT& client);
    // The list's selection changed (not by a refresh).
    virtual void selectionChanged() {}

    // Takes an agent, a server or null (dispatch id 3).
    HRESULT take(IUnknown* object);
    // Lets go of the rows, the server's events, the server and the agent (dispatch id 2).
    void drop();
    // The key of the selected row; false when none is selected.
    bool selectedKey(LPARAM& key) const;

    HWND m_list = nullptr; // the report list, a child of m_window: gone when m_window is null

private:
    // The children and the list on the container's size; the last column reaches the list's
    // right edge.
    void layOutAll();
    void fillLastColumn();

    std::vector<ListColumn> m_columns;
    const uint32_t m_followed;
    const std::vector<DISPID> m_rereads;
    Com::Ref<IConfigAgent> m_agent;
    bool m_filling = false;
};

// S_OK for a call without arguments, DISP_E_BADPARAMCOUNT otherwise.
HRESULT noArguments(DISPPARAMS* params);

} // namespace ListControls
