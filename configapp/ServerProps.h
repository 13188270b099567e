// The server properties dialog (template 152), opened by the main dialog's "Properties..." while
// it is connected: the server's state ("Running", as the template has it) and version in bold,
// and the server's active components in the outside object list (control 1030), which gets the
// configuration agent. The main dialog closes it (WM_CLOSE, as Cancel) when the server stops.
#pragma once

#include "TovikControls.h"

#include "com/Ref.h"
#include "contract/ConfigAgent.h"
#include "ui/mfc/Wnd.h"

class CServerProps : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CServerProps(CWnd* parent = nullptr);
    ~CServerProps() override;

    // The agent the object list works through (null: none, and the list gets a null pointer);
    // the dialog keeps its own reference until it goes.
    void SetAgent(IConfigAgent* agent) { m_pAgent = agent; }

    CTovikObjectList m_objectList;
    CString m_strVersion;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnDestroy();

private:
    Com::Ref<IConfigAgent> m_pAgent;
    HFONT m_hBoldFont = nullptr;
};
