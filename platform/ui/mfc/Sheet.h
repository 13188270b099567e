// Property sheets and pages. A sheet made with Create is a child window of its parent (a
// dialog): a tab control with one row of tabs, the pages' captions, over the pages' place.
//
// A page's window is made the first time the page is shown, so at first only the start page
// exists (the first page when the start page names none). Changing pages first asks the old page (OnKillActive, which runs its UpdateData(TRUE)):
// when that fails the old page stays. The new page then is shown and told (OnSetActive, which
// runs UpdateData(FALSE) on every activation but the first, the first being OnInitDialog's).
// A WM_NOTIFY from a page's control goes to that page.
//
// DoModal shows the sheet instead as a modal dialog of its own with OK and Cancel below the
// tabs: OK asks the active page (OnKillActive) and ends the sheet with IDOK when it agrees;
// Cancel ends it with IDCANCEL. The pages' windows go with the sheet's.
#pragma once

#include "ui/mfc/Controls.h"

#include <vector>

constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
// The sheet's tab control.
constexpr int AFX_IDC_TAB_CONTROL = 0x3020;

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    // Becoming the shown page: FALSE refuses.
    virtual BOOL OnSetActive();
    // Leaving: FALSE (a failed check) keeps the page.
    virtual BOOL OnKillActive();

    // The tab's text: the caption given by id, else the template's caption.
    CString m_caption;

private:
    friend class CPropertySheet;
    bool m_activatedBefore = false;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(LPCTSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    // A child window of the parent given at construction (or of parent), at the top left of
    // its client area, sized to the largest page. A resizable top-level parent that lays the
    // sheet out smaller than its largest page grows by what the page lacks (as far as the
    // screen goes): the desktop's dialog font may convert the pages larger than the parent's
    // own template allows for.
    BOOL Create(CWnd* parent = nullptr, DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                DWORD exStyle = WS_EX_CONTROLPARENT);
    using CWnd::Create;
    // Modal, owned by the parent given at construction (else the active window): IDOK or
    // IDCANCEL, or -1 when the sheet cannot be made.
    virtual INT_PTR DoModal();
    // The sheet's window exists with its tab control and its start page.
    virtual BOOL OnInitDialog() { return TRUE; }

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const { return GetPage(m_active); }
    int GetActiveIndex() const { return m_active; }
    int GetPageIndex(const CPropertyPage* page) const;
    // Shows the page as the user's tab click would (the old page may refuse).
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    CTabCtrl* GetTabControl() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CString m_strCaption;
    UINT m_nStartPage = 0;

private:
    // The sheet's procedure: binds the sheet and sets it up at WM_INITDIALOG.
    static INT_PTR sheetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The template of the sheet's window: a child one, or a modal one with OK and Cancel.
    platform::ui::DialogTemplate sheetTemplate(DWORD style, DWORD exStyle, bool modal) const;
    // The tab control's items and the start page.
    BOOL setUp();
    // Hides the active page and shows the page, making its window the first time.
    BOOL showPage(int index);
    BOOL makePage(CPropertyPage* page);
    void placePage(CPropertyPage* page);
    void growToHoldPages();

    std::vector<CPropertyPage*> m_pages;
    CWnd* m_pParentWnd = nullptr;
    int m_active = -1;
    bool m_modal = false;
    CTabCtrl m_tab;
};
