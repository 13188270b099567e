// The "Start &Clients" menu of the main window: the suite's five client tools, each an
// owner-drawn entry with the tool's icon and name, built once when the main dialog starts, and
// the start of the tool whose entry the user chose (commands 32800 to 32900).
//
// The tools' paths come from the settings component (Zelk::Settings::ConfigApp); every tool
// gets its entry, in a fixed order, whether it is installed or not. Choosing a tool starts its
// program in the tool's own folder and does not wait for it; a tool that cannot be started is
// reported in a message box naming its path (its menu text when it has no path) and the
// system's error number.
#pragma once

#include "Lang/String.h"
#include "System/Path.h"
#include "ui/mfc/Menu.h"
#include "ui/mfc/Wnd.h"

#include <memory>
#include <vector>

// One tool: its menu text, its program file, its command id and its icon (none when the file
// gives none), which the item destroys with itself.
class CClientMenuItem {
public:
    CClientMenuItem(Lang::String name, System::Path path, int id);
    virtual ~CClientMenuItem();
    CClientMenuItem(const CClientMenuItem&) = delete;
    CClientMenuItem& operator=(const CClientMenuItem&) = delete;

    const Lang::String name;
    const System::Path path;
    const int id;
    HICON icon = nullptr;
};

// The owner-drawn menu of the tools, a menu of its own until it is inserted into the menu bar
// (InsertInto), which owns it from then on; it stays attached to the object, so that the window
// hands it its items' measuring and drawing.
class CClientMenu : public CMenu {
public:
    CClientMenu();
    ~CClientMenu() override;

    // Adds the five tools in their order, each with its icon (ExtractIconA of its path, through
    // the owner window's module instance).
    void BuildClientList(CWnd* owner);
    // Takes the item, appends its owner-drawn entry (the item as the entry's data) and counts it.
    void AddItem(CClientMenuItem* item);
    // The item with that command id, searching from the last item added; null when absent.
    CClientMenuItem* FindItem(int id) const;
    int GetItemCount() const { return m_nCount; }

    // Inserts the menu as a popup of the bar at a position with a title; the bar owns it then.
    BOOL InsertInto(CMenu& bar, UINT position, LPCTSTR title);

    // An entry's width (its name in the menu font plus two check-mark widths) and height (the
    // menu height of the system's metrics).
    void MeasureItem(LPMEASUREITEMSTRUCT measure) override;
    // An entry: its background, its icon at 16 by 16 pixels and its name, in the selection's
    // colours; a focus change draws only the focus frame.
    void DrawItem(LPDRAWITEMSTRUCT draw) override;

private:
    int m_nCount = 0;
    std::vector<std::unique_ptr<CClientMenuItem>> m_items;
    CWnd* m_pMeasureWnd = nullptr; // the window whose context measures; null: the screen's
    bool m_bOwnedByBar = false;
};

// The main dialog's part: replaces the menu bar's popup that holds command 32800 (the template's
// "No Clients" entry of "Start &Clients") by the client menu built for the owner, keeping the
// popup's title, when the client menu has items. Answers whether it did.
bool InsertClientMenu(CMenu& bar, CClientMenu& clients, CWnd* owner);

// Starts the tool of the command id (nothing for an id without an item); a failure is reported
// in a message box owned by owner.
void LaunchClient(const CClientMenu& clients, UINT id, CWnd* owner);
