// The About box (template 100): the program's version text and the legal notice that the
// program's own version record holds (an empty line when it holds none).
#pragma once

#include "ui/mfc/Wnd.h"

class CAboutDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CAboutDlg(CWnd* parent = nullptr);

    CString m_strVersion;
    CString m_strLegalNotice;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};
