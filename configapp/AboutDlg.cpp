/*
 * Declares the About box template as a constant and fills its version and notice lines when the
 * dialog opens. OnInitDialog puts both texts into member strings, and UpdateData(FALSE) then sends
 * them through DoDataExchange into the controls.
 */
#include "AboutDlg.h"

#include "ConfigAppResources.h"
#include "Resource.h"
#include "VersionInfo.h"

#include "ui/Controls.h"
#include "ui/Resources.h"

namespace {

const platform::ui::DialogResource aboutBox{
    IDD_ABOUTBOX,
    {.caption = u"About ZELK Configuration",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 236,
     .cy = 102,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         {.className = u"Static", .style = SS_ICON, .x = 11, .y = 17, .cx = 20, .cy = 20, .textId = IDR_MAINFRAME},
         {.id = IDC_ABOUT_TITLE,
          .className = u"Static",
          .text = u"ZELK Configuration",
          .style = SS_NOPREFIX,
          .x = 40,
          .y = 21,
          .cx = 180,
          .cy = 8},
         {.id = IDC_ABOUT_VERSION,
          .className = u"Static",
          .text = u"Version",
          .style = SS_NOPREFIX,
          .x = 40,
          .y = 34,
          .cx = 180,
          .cy = 8},
         {.id = IDC_ABOUT_NOTICE, .className = u"Static", .text = u"Copyright", .x = 51, .y = 49, .cx = 163, .cy = 17},
         {.className = u"Button", .style = BS_GROUPBOX, .x = 7, .y = 7, .cx = 222, .cy = 68},
         {.id = IDOK,
          .className = u"Button",
          .text = u"OK",
          .style = BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP,
          .x = 93,
          .y = 81,
          .cx = 51,
          .cy = 14},
     }}};

} // namespace

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent)
{
    declareConfigAppResources(); // its icon, whichever window of the program comes first
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

void CAboutDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_ABOUT_VERSION, m_strVersion);
    DDX_Text(dx, IDC_ABOUT_NOTICE, m_strLegalNotice);
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LPSTR notice = nullptr;
    GetLegalNotice(&notice);
    m_strLegalNotice = notice ? notice : "";
    m_strVersion = "ZELK 2.7 Build 377";
    UpdateData(FALSE);
    // The buffer is this method's to free. The string holds its own copy by now, and delete[] on
    // null does nothing.
    delete[] notice;
    return TRUE;
}
