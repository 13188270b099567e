/*
 * Shows a small modal form whose edits and check box are copied to and from public members, which
 * the caller reads after the dialog closes.
 */
#include "VelmarAddressDialog.h"

#include "DialogIcon.h"
#include "PandryResource.h"
#include "Resource.h"

BEGIN_MESSAGE_MAP(VelmarAddressDialog, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

VelmarAddressDialog::VelmarAddressDialog(CWnd* parent) : CDialog(IDD_VELMAR_ADDRESS, parent)
{
    LinkPandryResources();
    LinkDialogResources();
    m_hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
}

void VelmarAddressDialog::DoDataExchange(CDataExchange* dx)
{
    // The same calls serve both directions: dx says whether members fill the controls or controls
    // fill the members.
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_VELMAR_ADDRESS, m_strAddress);
    DDX_Check(dx, IDC_VELMAR_RAW, m_bRaw);
    DDX_Text(dx, IDC_VELMAR_LSB, m_strLsb);
    DDX_Text(dx, IDC_VELMAR_MSB, m_strMsb);
    DDX_Text(dx, IDC_VELMAR_NAME, m_strName);
}

BOOL VelmarAddressDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDialogIcon(*this, m_hIcon);
    return TRUE;
}

void VelmarAddressDialog::OnPaint()
{
    // The default painting runs only when the icon was not drawn.
    if (!PaintIconWhenIconic(*this, m_hIcon)) {
        CDialog::OnPaint();
    }
}

HCURSOR VelmarAddressDialog::OnQueryDragIcon()
{
    return m_hIcon;
}
