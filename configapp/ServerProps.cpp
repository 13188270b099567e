/*
 * Describes the server properties dialog as a template in code and runs it. OnInitDialog lets the
 * base class create and attach the controls, gives the component list its agent, and then sets the
 * bold font and the version text. OnDestroy undoes this: it shuts the list down and frees the
 * font. The list's Initialize and Uninitialize calls must stay paired across these two methods.
 */
#include "ServerProps.h"

#include "Resource.h"

#include "ui/Controls.h"
#include "ui/Gdi.h"
#include "ui/Resources.h"

namespace {

// Positions and sizes are in dialog units, which scale with the font. The items with an id are
// those the code reaches; the list's class name is a class id in braces, which names a control
// class rather than a built-in window class.
const platform::ui::DialogResource serverProperties{
    IDD_SERVERPROPS,
    {.caption = u"ZELK Server Properties...",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 340,
     .cy = 217,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         {.id = IDOK,
          .className = u"Button",
          .text = u"OK",
          .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
          .x = 144,
          .y = 196,
          .cx = 50,
          .cy = 14},
         {.className = u"Button",
          .text = u"Server Properties",
          .style = BS_GROUPBOX,
          .x = 7,
          .y = 7,
          .cx = 326,
          .cy = 34},
         {.className = u"Static", .text = u"Status:", .x = 31, .y = 17, .cx = 40, .cy = 8},
         {.id = IDC_SERVER_STATE, .className = u"Static", .text = u"Running", .x = 74, .y = 17, .cx = 133, .cy = 10},
         {.className = u"Static", .text = u"Version:", .x = 31, .y = 28, .cx = 40, .cy = 8},
         {.id = IDC_SERVER_VERSION, .className = u"Static", .x = 74, .y = 28, .cx = 133, .cy = 10},
         {.className = u"Button",
          .text = u"Active Components",
          .style = BS_GROUPBOX,
          .x = 7,
          .y = 45,
          .cx = 326,
          .cy = 145},
         {.id = IDC_SERVER_OBJECT_LIST,
          .className = u"{73E704F7-EED3-11D3-A096-00805F9B0C38}",
          .style = WS_TABSTOP,
          .x = 13,
          .y = 58,
          .cx = 313,
          .cy = 125},
     }}};

} // namespace

CServerProps::CServerProps(CWnd* parent) : CDialog(IDD_SERVERPROPS, parent) {}

CServerProps::~CServerProps() = default;

BEGIN_MESSAGE_MAP(CServerProps, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

void CServerProps::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SERVER_OBJECT_LIST, m_objectList);
    DDX_Text(dx, IDC_SERVER_VERSION, m_strVersion);
}

BOOL CServerProps::OnInitDialog()
{
    // Comes first: its data exchange attaches m_objectList, which the next calls use.
    CDialog::OnInitDialog();
    m_objectList.Initialize();
    Com::Ref<IUnknown> agent;
    if (m_pAgent) {
        // Without an agent the reference stays null, and SetAgent is called with null.
        agent = Com::query<IUnknown>(m_pAgent.get());
    }
    m_objectList.SetAgent(agent.get());
    agent = nullptr;

    // The state and the version in the bold form of the state's font (null: the system font).
    HWND state = ::GetDlgItem(m_hWnd, IDC_SERVER_STATE);
    auto font = reinterpret_cast<HFONT>(::SendMessageA(state, WM_GETFONT, 0, 0));
    LOGFONTA bold{};
    if (::GetObjectA(font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT), sizeof bold, &bold)) {
        // The OR gives at least 700 whatever the weight was: a normal 400 becomes 956.
        bold.lfWeight |= FW_BOLD;
        m_hBoldFont = ::CreateFontIndirectA(&bold);
    }
    if (m_hBoldFont) {
        ::SendMessageA(state, WM_SETFONT, reinterpret_cast<WPARAM>(m_hBoldFont), TRUE);
        ::SendMessageA(::GetDlgItem(m_hWnd, IDC_SERVER_VERSION), WM_SETFONT, reinterpret_cast<WPARAM>(m_hBoldFont),
                       TRUE);
    }
    m_strVersion = "2.7.0.377";
    // Copies m_strVersion into its control; the exchange in the base call ran before the text was
    // set.
    UpdateData(FALSE);
    return TRUE;
}

void CServerProps::OnDestroy()
{
    // WM_DESTROY reaches the dialog before its child windows are destroyed, so the list can still
    // shut down in an existing window.
    m_objectList.Uninitialize();
    CDialog::OnDestroy();
    // WM_SETFONT does not pass ownership to the controls, so the dialog frees the font itself.
    if (m_hBoldFont) {
        ::DeleteObject(m_hBoldFont);
        m_hBoldFont = nullptr;
    }
}
