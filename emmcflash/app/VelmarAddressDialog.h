// The fuse dialog's entry of one row (template 137, "Specify the address and LSB/MSB"): the
// address, raw or corrected, LSB, MSB and a name, as the texts typed. The caller reads the
// numbers from them (FuseList::parseValue; an empty edit gives 0). The raw check box starts
// unchecked every time: a corrected row is never written to the phone, so the default cannot
// blow a row by accident.
#pragma once

#include "ui/mfc/Wnd.h"

class VelmarAddressDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit VelmarAddressDialog(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    CString m_strAddress;
    int m_bRaw = 0;
    CString m_strLsb;
    CString m_strMsb;
    CString m_strName;

protected:
    void OnPaint();
    HCURSOR OnQueryDragIcon();

private:
    HICON m_hIcon = nullptr;
};
