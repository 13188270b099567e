/*
 * Lets the user pick the port of a phone: the port list is given the application's server while
 * the dialog opens, and the chosen port id is copied into a member while the window is being
 * destroyed. The id is taken at that point so that the caller can still read it once the list's
 * window is gone. Exceptions of the list at either end are absorbed.
 */
#include "SelectPhone.h"

#include "Resource.h"
#include "SampleUSBStorageApp.h"

#include "Lang/Diagnostics.h"
#include "win32/process/DebugOutput.h"

BEGIN_MESSAGE_MAP(CSelectPhone, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CSelectPhone::CSelectPhone(CWnd* parent) : CDialog(IDD_SELECT_PHONE, parent)
{
    LinkDialogResources();
}

void CSelectPhone::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORT_LIST, m_portList);
}

Com::Ref<ITovikServer> CSelectPhone::GetServer() const
{
    auto* app = dynamic_cast<CSampleUSBStorageApp*>(AfxGetApp());
    return app ? app->GetServer() : nullptr;
}

BOOL CSelectPhone::OnInitDialog()
{
    CDialog::OnInitDialog();
    // A list that cannot take the server stays empty; the dialog opens all the same.
    try {
        Com::Ref<ITovikServer> server = GetServer();
        m_portList.SetServer(server.get());
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
        platform::traceStep("SelectPhone: the port list cannot take the server: " + Lang::currentExceptionMessage());
    }
    return TRUE;
}

void CSelectPhone::OnDestroy()
{
    try {
        m_portList.GetSelectedPortId(&m_selectedPortId);
        try {
            // A release that fails also voids the id just read.
            m_portList.Release();
        } catch (CException* e) {
            e->Delete();
            m_selectedPortId = -1;
        }
    } catch (CException* e) {
        e->Delete();
        m_selectedPortId = -1;
    }
    CDialog::OnDestroy();
}
