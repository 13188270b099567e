/*
 * Replaces a placeholder popup in a menu bar with an owner-drawn list of tools and starts the tool
 * that is chosen. InsertClientMenu finds the placeholder, has BuildClientList create an item for
 * each table row, and swaps the new menu in at the same position. Each entry carries its item's
 * address as menu data, which comes back in MeasureItem and DrawItem, so the items must live as
 * long as entries are measured or drawn. LaunchClient goes the other way, from command id to item,
 * and starts its program.
 */
#include "ClientMenu.h"

#include "ConfigAppStrings.h"
#include "Resource.h"

#include "Zelk/Settings/ConfigApp.h"
#include "ui/Gdi.h"
#include "ui/Input.h"
#include "ui/Shell.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/text/SystemMessage.h"

#include <cstddef>
#include <string>
#include <utility>

namespace {

struct Tool {
    const char* name;
    // A function instead of a stored value, so the settings are read when the menu is built and
    // not during static initialization.
    System::Path (*path)();
    int id;
};

// The tools in menu order.
const Tool tools[] = {
    {"Ostrel", &Zelk::Settings::ConfigApp::getOstrelPath, ID_CLIENT_FIRST},
    {"Tamsel", &Zelk::Settings::ConfigApp::getTamselPath, ID_CLIENT_FIRST + 1},
    {"Almire", &Zelk::Settings::ConfigApp::getAlmirePath, ID_CLIENT_FIRST + 2},
    {"Kessory", &Zelk::Settings::ConfigApp::getKessoryPath, ID_CLIENT_FIRST + 3},
    {"Yorrit", &Zelk::Settings::ConfigApp::getYorritPath, ID_CLIENT_FIRST + 4},
};

// A tool's stored path; one that cannot be read is taken as none, so the tool keeps its entry
// and choosing it reports that it cannot be started.
System::Path toolPath(const Tool& tool)
{
    try {
        return tool.path();
    } catch (const Lang::Exception&) {
        return {};
    }
}

// The menu bar's popup that holds the command, by position; -1 when none does.
int popupHolding(const CMenu& bar, UINT command)
{
    const int count = bar.GetMenuItemCount();
    for (int position = 0; position < count; ++position) {
        HMENU popup = ::GetSubMenu(bar, position);
        // GetSubMenu gives null for a bar entry that opens no popup. GetMenuState answers UINT(-1)
        // for an absent command, so any other value counts as found, even the 0 of a plain enabled
        // entry.
        if (popup && ::GetMenuState(popup, command, MF_BYCOMMAND) != UINT(-1)) {
            return position;
        }
    }
    return -1;
}

} // namespace

// ---- CClientMenuItem ----

CClientMenuItem::CClientMenuItem(Lang::String name, System::Path path, int id)
    : name(std::move(name)), path(std::move(path)), id(id)
{}

CClientMenuItem::~CClientMenuItem()
{
    if (icon) {
        DestroyIcon(icon);
    }
}

// ---- CClientMenu ----

CClientMenu::CClientMenu()
{
    CreateMenu();
}

CClientMenu::~CClientMenu()
{
    while (!m_items.empty()) {
        m_items.pop_back();
    }
    // The bar destroys its popups along with itself. Without Detach the base class would destroy
    // the same handle a second time.
    if (m_bOwnedByBar) {
        Detach();
    }
    // Otherwise the menu was never inserted and goes with the object.
}

void CClientMenu::BuildClientList(CWnd* owner)
{
    const HWND window = owner ? owner->GetSafeHwnd() : nullptr;
    const auto instance =
        reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(window ? GetWindowLongA(window, GWL_HINSTANCE) : 0));
    for (const Tool& tool : tools) {
        auto item = std::make_unique<CClientMenuItem>(tool.name, toolPath(tool), tool.id);
        HICON icon = ExtractIconA(instance, item->path.toString().c_str(), 0);
        // 0: a program without an icon; 1: no program file.
        item->icon = reinterpret_cast<uintptr_t>(icon) < 2 ? nullptr : icon;
        // Ownership passes to the list inside AddItem; the local pointer is empty afterwards.
        AddItem(item.release());
    }
}

void CClientMenu::AddItem(CClientMenuItem* item)
{
    m_items.emplace_back(item);
    // The entry stores the item's address. Growth of m_items moves the owning pointers but not the
    // items, so the address stays valid.
    AppendMenu(MF_OWNERDRAW, static_cast<UINT_PTR>(item->id), reinterpret_cast<LPCTSTR>(item));
    ++m_nCount;
}

CClientMenuItem* CClientMenu::FindItem(int id) const
{
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((*it)->id == id) {
            return it->get();
        }
    }
    return nullptr;
}

BOOL CClientMenu::InsertInto(CMenu& bar, UINT position, LPCTSTR title)
{
    // With MF_POPUP the id argument is read as a menu handle. On failure m_bOwnedByBar stays
    // false, and the destructor still destroys the menu.
    if (!bar.InsertMenu(position, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(m_hMenu), title)) {
        return FALSE;
    }
    m_bOwnedByBar = true;
    return TRUE;
}

void CClientMenu::MeasureItem(LPMEASUREITEMSTRUCT measure)
{
    if (!measure || measure->itemID == 0) {
        return;
    }
    const auto* item = reinterpret_cast<const CClientMenuItem*>(measure->itemData);
    HWND window = m_pMeasureWnd ? m_pMeasureWnd->GetSafeHwnd() : nullptr;
    HDC dc = ::GetDC(window);
    NONCLIENTMETRICSA metrics{};
    // The size stops before iPaddedBorderWidth, a member added in Windows Vista; earlier systems
    // refuse the longer structure.
    metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    HFONT font = CreateFontIndirectA(&metrics.lfMenuFont);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE extent{};
    if (item) {
        GetTextExtentPoint32A(dc, item->name.c_str(), static_cast<int>(item->name.size()), &extent);
    }
    // A name 40 pixels wide with check marks of 15 gives 40 + 2 * 15 = 70. The extra width makes
    // room for the icon column that DrawItem leaves before the name.
    measure->itemWidth = static_cast<UINT>(extent.cx + 2 * GetSystemMetrics(SM_CXMENUCHECK));
    measure->itemHeight = static_cast<UINT>(metrics.iMenuHeight);
    // The font must be out of the context before it is deleted, so the old one is selected back
    // first.
    if (old) {
        SelectObject(dc, old);
    }
    if (font) {
        DeleteObject(font);
    }
    ::ReleaseDC(window, dc);
}

void CClientMenu::DrawItem(LPDRAWITEMSTRUCT draw)
{
    if (!draw || !draw->hDC) {
        return;
    }
    // DrawFocusRect inverts pixels: drawing the same rectangle again removes the frame, so gaining
    // and losing focus need the same call and no repainting.
    if (draw->itemAction == ODA_FOCUS) {
        DrawFocusRect(draw->hDC, &draw->rcItem);
        return;
    }
    const auto* item = reinterpret_cast<const CClientMenuItem*>(draw->itemData);
    const bool selected = (draw->itemState & ODS_SELECTED) != 0;
    const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    // Tested after the selection, so a grayed entry keeps gray text even on the highlight
    // background.
    if (draw->itemState & ODS_GRAYED) {
        text = GetSysColor(COLOR_GRAYTEXT);
    }

    HBRUSH brush = CreateSolidBrush(background);
    FillRect(draw->hDC, &draw->rcItem, brush);
    DeleteObject(brush);
    const RECT& area = draw->rcItem;
    if (item && item->icon) {
        // Centres the 16-pixel icon vertically: for an entry from 20 to 40, (20 + 40) / 2 - 8 =
        // 22, so the icon covers 22 to 38.
        DrawIconEx(draw->hDC, area.left + 2, (area.top + area.bottom) / 2 - 8, item->icon, 16, 16, 0, nullptr,
                   DI_NORMAL);
    }
    if (item) {
        const COLORREF oldText = SetTextColor(draw->hDC, text);
        const int oldMode = SetBkMode(draw->hDC, TRANSPARENT);
        RECT textArea = area;
        // The icon spans 2 to 18 from the left edge, and the name starts 4 pixels after it. The
        // offset applies without an icon too, so the names line up.
        textArea.left += 22;
        DrawTextA(draw->hDC, item->name.c_str(), static_cast<int>(item->name.size()), &textArea,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        // The context belongs to the caller, so its mode and colour are put back as they were.
        SetBkMode(draw->hDC, oldMode);
        SetTextColor(draw->hDC, oldText);
    }
}

bool InsertClientMenu(CMenu& bar, CClientMenu& clients, CWnd* owner)
{
    const int position = popupHolding(bar, ID_CLIENT_FIRST);
    CString title;
    if (position >= 0) {
        TCHAR text[1024] = {};
        bar.GetMenuString(static_cast<UINT>(position), text, 1024, MF_BYPOSITION);
        title = text;
    }
    // Built before the position is checked, so LaunchClient can find the items even when the bar
    // has no matching popup.
    clients.BuildClientList(owner);
    if (position < 0 || clients.GetItemCount() == 0) {
        return false;
    }
    // DeleteMenu destroys the old popup as well as its entry, which is why the title was copied
    // out beforehand.
    bar.DeleteMenu(static_cast<UINT>(position), MF_BYPOSITION);
    return clients.InsertInto(bar, static_cast<UINT>(position), title) != FALSE;
}

void LaunchClient(const CClientMenu& clients, UINT id, CWnd* owner)
{
    const CClientMenuItem* item = clients.FindItem(static_cast<int>(id));
    if (!item) {
        return;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    const Lang::String folder = item->path.getParent().toString();
    const Lang::String program = item->path.toString();
    PROCESS_INFORMATION started{};
    // The path goes in as the application name without a command line, so spaces in it need no
    // quoting. An empty folder becomes null, and the program then starts in this process's current
    // directory.
    if (CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE,
                       CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        // Not waited for: the platform reaps it when it ends; its handles go now.
        const platform::UniqueHandle thread(started.hThread);
        const platform::UniqueHandle process(started.hProcess);
        return;
    }
    // Read straight after the failed call, before the string and message calls below can overwrite
    // it.
    const DWORD error = GetLastError();
    declareConfigAppStrings();
    CString caption;
    caption.LoadString(IDS_ERROR_CAPTION);
    CString message;
    // The number, then what it means.
    const std::string words =
        program.empty() ? std::string("No program is set for this tool.") : platform::systemMessageLine(error);
    // For a tool Tamsel without a path and an error of 3, this reads "Could not launch Tamsel
    // .Error is 3. No program is set for this tool."
    message.Format("Could not launch %s .Error is %d. %s", program.empty() ? item->name.c_str() : program.c_str(),
                   static_cast<int>(error), words.c_str());
    if (owner) {
        owner->MessageBox(message, caption, MB_ICONERROR);
    } else {
        AfxMessageBox(message, MB_ICONERROR);
    }
}
