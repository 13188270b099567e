// The phone selection dialog (template 133, "Select Phone"): the port list of the server's
// ports (control 1027), OK and Cancel. The selected port id is read from the port list when the
// window is destroyed, whichever button closed it; it is -1 when the list could not answer.
// The caller uses it only after OK.
#pragma once

#include "TovikPortControls.h"

#include "contract/TovikServerLib.h"

#include "com/Ref.h"

class CSelectPhone : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CSelectPhone(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    CTovikportlist1 m_portList;
    LONG m_selectedPortId = -1;

protected:
    void OnDestroy();
    // The server of the application (null when not connected).
    virtual Com::Ref<ITovikServer> GetServer() const;
};
