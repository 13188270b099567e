/*
 * Builds a property sheet from an in-memory dialog template with a tab control, either as a child
 * window or as a modal dialog, and lays the pages over that control as child dialogs of the sheet.
 * Create and DoModal pass the sheet through the dialog's lParam to sheetProcedure, which binds it
 * and lets setUp fill the tabs and show the start page. After that a change of page asks the old
 * page through OnKillActive and then runs showPage, which makes missing page windows. m_active is
 * the index of the shown page, or -1 for none. The sheet holds plain pointers and does not delete
 * its pages.
 */
#include "ui/mfc/Sheet.h"

#include <algorithm>

namespace {

const platform::ui::DialogTemplate* pageTemplate(UINT id)
{
    return platform::ui::findDialog(AfxGetResourceHandle(), id);
}

// Pixels to dialog units down (13 pixels are 8 units), rounded up.
int unitsDown(int pixels)
{
    // Adding 12 before dividing rounds up: 26 pixels give 220 / 13 = 16 units, 27 pixels give 228
    // / 13 = 17.
    return (pixels * 8 + 12) / 13;
}

} // namespace

// ---- CPropertyPage ----

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId)
{
    // A string that cannot be loaded falls back to the template's caption just as a zero id does.
    if (captionId == 0 || !m_caption.LoadString(captionId)) {
        if (const platform::ui::DialogTemplate* dialog = pageTemplate(templateId)) {
            m_caption = CString(afx::fromWide(dialog->caption));
        }
    }
}

BOOL CPropertyPage::OnSetActive()
{
    // makePage clears this flag for each new window, so a page shown again in a second run of the
    // sheet also starts without the extra exchange.
    if (m_activatedBefore) {
        UpdateData(FALSE);
    }
    m_activatedBefore = true;
    return TRUE;
}

BOOL CPropertyPage::OnKillActive()
{
    // A failed check puts the changed members back before FALSE comes out, so a page that refuses
    // to be left keeps its former values.
    return UpdateData(TRUE);
}

// ---- CPropertySheet ----

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd* parent, UINT selectPage)
    : m_strCaption(caption), m_nStartPage(selectPage), m_pParentWnd(parent)
{}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : m_nStartPage(selectPage), m_pParentWnd(parent)
{
    m_strCaption.LoadString(captionId);
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    m_pages.push_back(page);
    // Before the window exists only the list grows, and setUp makes the tabs later. The page is
    // already in the list here, so a third page becomes tab 2.
    if (m_tab.m_hWnd) {
        m_tab.InsertItem(GetPageCount() - 1, page->m_caption);
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    // An index of -1 gives null, so GetActivePage works with no page shown, and SetActivePage
    // refuses a page that GetPageIndex did not find.
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const
{
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CTabCtrl* CPropertySheet::GetTabControl() const
{
    return const_cast<CTabCtrl*>(&m_tab);
}

INT_PTR CPropertySheet::sheetProcedure(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    // The sheet binds itself when its window is made; then its messages come through its map.
    if (message != WM_INITDIALOG || !lParam || CWnd::FromHandlePermanent(window)) {
        return FALSE;
    }
    auto* sheet = reinterpret_cast<CPropertySheet*>(lParam);
    // Binding comes first because setUp reaches the tab control and creates the start page through
    // m_hWnd.
    if (!sheet->SubclassWindow(window) || !sheet->setUp()) {
        ::DestroyWindow(window);
        return FALSE;
    }
    return sheet->OnInitDialog();
}

platform::ui::DialogTemplate CPropertySheet::sheetTemplate(DWORD style, DWORD exStyle, bool modal) const
{
    int cx = 0;
    int cy = 0;
    // Width and height are taken separately: pages of 200 x 100 and 150 x 140 units ask for 200 x
    // 140. A page without a template adds nothing.
    for (CPropertyPage* page : m_pages) {
        if (const platform::ui::DialogTemplate* dialog = pageTemplate(page->m_nIDHelp)) {
            cx = std::max(cx, dialog->cx);
            cy = std::max(cy, dialog->cy);
        }
    }
    // The tab control around the pages: its row above them and a frame of 2 pixels.
    cx += 4;
    // The tab row is measured in pixels but the template in dialog units; rounding up keeps the
    // pages from losing part of a unit.
    cy += unitsDown(platform::ui::tabRowHeight + 4);
    platform::ui::DialogTemplate sheet{.caption = afx::toWide(m_strCaption.str()), .style = style, .exStyle = exStyle};
    if (!modal) {
        sheet.style = (style & ~(WS_POPUP | WS_CAPTION)) | WS_CHILD | DS_CONTROL;
        sheet.cx = cx;
        sheet.cy = cy;
        sheet.items = {
            {.id = AFX_IDC_TAB_CONTROL, .className = WC_TABCONTROLW, .style = WS_TABSTOP, .cx = cx, .cy = cy}};
        return sheet;
    }
    // A margin of 4 units around the tabs, and the buttons in a row below them.
    constexpr int margin = 4;
    constexpr int buttonWidth = 50;
    constexpr int buttonHeight = 14;
    // The sheet is never narrower than its two buttons: with cx = 94 it takes max(94, 104) + 8 =
    // 112 units.
    sheet.cx = std::max(cx, 2 * buttonWidth + margin) + 2 * margin;
    // The three margins lie above the tabs, between tabs and buttons, and below the buttons. With
    // cy = 100 the sheet is 126 units high and the buttons span 108 to 122.
    sheet.cy = cy + buttonHeight + 3 * margin;
    int buttonTop = cy + 2 * margin;
    sheet.items = {
        {.id = AFX_IDC_TAB_CONTROL,
         .className = WC_TABCONTROLW,
         .style = WS_TABSTOP,
         .x = margin,
         .y = margin,
         .cx = cx,
         .cy = cy},
        {.id = IDOK,
         .className = WC_BUTTONW,
         .text = u"OK",
         .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
         .x = sheet.cx - margin - 2 * buttonWidth - margin,
         .y = buttonTop,
         .cx = buttonWidth,
         .cy = buttonHeight},
        {.id = IDCANCEL,
         .className = WC_BUTTONW,
         .text = u"Cancel",
         .style = BS_PUSHBUTTON | WS_TABSTOP,
         .x = sheet.cx - margin - buttonWidth,
         .y = buttonTop,
         .cx = buttonWidth,
         .cy = buttonHeight},
    };
    return sheet;
}

BOOL CPropertySheet::setUp()
{
    if (!m_tab.SubclassDlgItem(AFX_IDC_TAB_CONTROL, this)) {
        return FALSE;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        m_tab.InsertItem(i, m_pages[static_cast<size_t>(i)]->m_caption);
    }
    // Cleared before showPage, which would otherwise take an index left from an earlier window for
    // the page to hide.
    m_active = -1;
    // A start page that names no page (a stored index from elsewhere) opens the first.
    int start = m_nStartPage < static_cast<UINT>(GetPageCount()) ? static_cast<int>(m_nStartPage) : 0;
    if (GetPageCount() > 0) {
        m_tab.SetCurSel(start);
        return showPage(start);
    }
    return TRUE;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle)
{
    if (parent) {
        m_pParentWnd = parent;
    }
    m_modal = false;
    platform::ui::DialogTemplate sheet = sheetTemplate(style, exStyle, false);
    HWND window =
        afx::createDialogIndirectParam(AfxGetResourceHandle(), &sheet, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr,
                                       &sheetProcedure, reinterpret_cast<LPARAM>(this));
    // sheetProcedure binds the sheet while the window is being made, so an m_hWnd that differs
    // from the returned handle means that binding or set-up failed.
    if (!window || m_hWnd != window) {
        return FALSE;
    }
    growToHoldPages();
    return TRUE;
}

// Measures the result instead of computing it: the largest page is converted to pixels, the parent
// is made to lay itself out, and the active page's real client area is compared with the wanted
// size. WM_SIZE is sent, not posted, so the layout is finished when the page is measured.
void CPropertySheet::growToHoldPages()
{
    HWND top = ::GetAncestor(m_hWnd, GA_ROOT);
    const LONG style = ::GetWindowLongW(top, GWL_STYLE);
    // Applies only when the sheet is a direct child of a resizable top-level window that is
    // neither minimised nor maximised.
    if (top == m_hWnd || ::GetParent(m_hWnd) != top || !(style & WS_THICKFRAME) ||
        (style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        return;
    }
    // The largest page, in this sheet's units.
    RECT wanted{};
    for (CPropertyPage* page : m_pages) {
        if (const platform::ui::DialogTemplate* dialog = pageTemplate(page->m_nIDHelp)) {
            wanted.right = std::max(wanted.right, static_cast<LONG>(dialog->cx));
            wanted.bottom = std::max(wanted.bottom, static_cast<LONG>(dialog->cy));
        }
    }
    ::MapDialogRect(m_hWnd, &wanted);
    // The window lays the sheet out as at any size; the place it leaves the active page is
    // what every page gets.
    RECT client{};
    ::GetClientRect(top, &client);
    ::SendMessageW(top, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    CPropertyPage* active = GetActivePage();
    RECT shown{};
    if (!active || !active->m_hWnd || !::GetClientRect(active->m_hWnd, &shown)) {
        return;
    }
    // Each direction counts by itself, and spare room is not taken away: wanted 400 x 300 against
    // shown 360 x 320 lacks 40 x 0.
    const int lackingX = std::max<int>(wanted.right - shown.right, 0);
    const int lackingY = std::max<int>(wanted.bottom - shown.bottom, 0);
    if (lackingX == 0 && lackingY == 0) {
        return;
    }
    // Larger by what it lacks, as far as the screen goes: a window centred on the screen stays
    // centred, another keeps its corner, moved back onto the screen.
    RECT outer{};
    ::GetWindowRect(top, &outer);
    const int screenX = ::GetSystemMetrics(SM_CXFULLSCREEN);
    const int screenY = ::GetSystemMetrics(SM_CYFULLSCREEN);
    const int oldWidth = outer.right - outer.left;
    const int oldHeight = outer.bottom - outer.top;
    // This is the formula, with the same integer division, by which CDialog centres a window
    // without an owner, so such a window is recognised exactly.
    const bool centred = outer.left == (::GetSystemMetrics(SM_CXSCREEN) - oldWidth) / 2 &&
                         outer.top == (::GetSystemMetrics(SM_CYSCREEN) - oldHeight) / 2;
    const int width = std::min(oldWidth + lackingX, screenX);
    const int height = std::min(oldHeight + lackingY, screenY);
    // On a usable width of 1024, a window 500 wide at 700 moves to 524. The outer max keeps the
    // left edge from going below 0.
    int left = std::max(std::min<int>(outer.left, screenX - width), 0);
    int topEdge = std::max(std::min<int>(outer.top, screenY - height), 0);
    if (centred) {
        left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        topEdge = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    ::SetWindowPos(top, nullptr, left, topEdge, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CPropertySheet::DoModal()
{
    if (m_hWnd) {
        return -1;
    }
    m_modal = true;
    platform::ui::DialogTemplate sheet =
        sheetTemplate(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_CONTROLPARENT, true);
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    INT_PTR result = afx::dialogBoxIndirectParam(AfxGetResourceHandle(), &sheet, owner, &sheetProcedure,
                                                 reinterpret_cast<LPARAM>(this));
    m_modal = false;
    m_active = -1;
    return result;
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (m_modal && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            CPropertyPage* page = GetActivePage();
            // Only the active page is asked; pages left earlier were checked at that time. A
            // refusal keeps the sheet open, yet the click counts as handled.
            if (!page || !page->m_hWnd || page->OnKillActive()) {
                ::EndDialog(m_hWnd, IDOK);
            }
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(m_hWnd, IDCANCEL);
            return TRUE;
        }
    }
    return CWnd::OnCommand(wParam, lParam);
}

BOOL CPropertySheet::makePage(CPropertyPage* page)
{
    const platform::ui::DialogTemplate* dialog = pageTemplate(page->m_nIDHelp);
    if (!dialog) {
        return FALSE;
    }
    platform::ui::DialogTemplate child = *dialog;
    // The changes go to a copy of the template. Without WS_VISIBLE the page stays hidden until
    // placePage has positioned it and showPage shows it.
    child.style =
        (child.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME)) | WS_CHILD | DS_CONTROL;
    child.exStyle |= WS_EX_CONTROLPARENT;
    page->m_activatedBefore = false;
    if (!page->CreateIndirect(&child, this)) {
        return FALSE;
    }
    placePage(page);
    return TRUE;
}

void CPropertySheet::placePage(CPropertyPage* page)
{
    RECT area{};
    m_tab.GetClientRect(&area);
    m_tab.AdjustRect(FALSE, &area);
    // AdjustRect leaves the display area in the tab control's coordinates, but the page is a child
    // of the sheet, so both corners are converted.
    MapWindowPoints(m_tab.m_hWnd, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
    page->SetWindowPos(nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CPropertySheet::showPage(int index)
{
    CPropertyPage* page = GetPage(index);
    // The new window is made before the old page is hidden, so a failure here leaves the old page
    // on show.
    if (!page || (!page->m_hWnd && !makePage(page))) {
        return FALSE;
    }
    if (CPropertyPage* old = GetActivePage(); old && old != page && old->m_hWnd) {
        old->ShowWindow(SW_HIDE);
    }
    m_active = index;
    page->OnSetActive();
    page->ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (!GetPage(index)) {
        return FALSE;
    }
    if (index == m_active) {
        return TRUE;
    }
    // The old page is asked before the tab moves, so a refusal leaves tab and page in step.
    // SetCurSel sends no selection notification, which is why showPage is called directly.
    if (CPropertyPage* old = GetActivePage(); old && old->m_hWnd && !old->OnKillActive()) {
        return FALSE;
    }
    m_tab.SetCurSel(index);
    return showPage(index);
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PSM_GETTABCONTROL: return reinterpret_cast<LRESULT>(m_tab.m_hWnd);
    case PSM_SETCURSEL: return SetActivePage(static_cast<int>(wParam));
    case PSM_GETCURRENTPAGEHWND: {
        CPropertyPage* page = GetActivePage();
        return reinterpret_cast<LRESULT>(page ? page->m_hWnd : nullptr);
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header && header->hwndFrom == m_tab.m_hWnd) {
        if (header->code == TCN_SELCHANGING) {
            CPropertyPage* old = GetActivePage();
            *result = old && old->m_hWnd && !old->OnKillActive(); // non-zero keeps the old page
            return TRUE;
        }
        if (header->code == TCN_SELCHANGE) {
            // The control has already moved its selection, and the old page agreed at
            // TCN_SELCHANGING. SetActivePage would ask it a second time.
            showPage(m_tab.GetCurSel());
            *result = 0;
            return TRUE;
        }
    }
    return CWnd::OnNotify(wParam, lParam, result);
}
