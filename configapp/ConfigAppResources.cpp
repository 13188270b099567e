// The main dialog's template (102) with its two hidden server selectors (the outside controls
// 1021 and 1022), the main window's menu, accelerators and icon (128).
#include "ConfigAppResources.h"

#include "Resource.h"
#include "SheetTemplates.h"
#include "TovikControls.h"

#include "ui/Accelerator.h"
#include "ui/Dialog.h"
#include "ui/Menu.h"
#include "ui/Resources.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// A selector: an outside control, a tab stop but not visible.
platform::ui::DialogItem selector(int id, const CLSID& clsid, int x, int y, int cx, int cy)
{
    // The size is given twice, once as the item's extent in the template and once inside the
    // control's creation data, so both come from the same cx and cy.
    return {.id = id,
            .className = controlClassName(clsid),
            .style = WS_TABSTOP,
            .hidden = true,
            .x = x,
            .y = y,
            .cx = cx,
            .cy = cy,
            .creationData = controlInitialData(cx, cy)};
}

// The program's icon: a white "Z" on a teal disc with a darker rim, on a clear ground.
platform::ui::Drawing configIcon()
{
    return platform::ui::plateIcon(0x0E5A5A, 0x178F8F, [](double x, double y) -> std::optional<uint32_t> {
        // Two bars, 14 wide and 3 high. The ranges are half-open, so the diagonal, which takes y
        // from 11 up to 21, meets them without a gap or an overlap.
        const bool bar = x >= 9 && x < 23 && ((y >= 8 && y < 11) || (y >= 21 && y < 24));
        // The band slopes down to the left: at y = 11 it covers x from 18.5 to 23.5, under the
        // right end of the top bar, and near y = 21 about 8.5 to 13.5, over the left end of the
        // bottom one.
        const bool diagonal = y >= 11 && y < 21 && x + y >= 29.5 && x + y <= 34.5;
        if (bar || diagonal) {
            return 0xFFFFFF;
        }
        return std::nullopt;
    });
}

} // namespace

// The resources are function statics: the first call constructs them in the order written, and
// later calls, such as one from each CAboutDlg, add nothing.
void declareConfigAppResources()
{
    using platform::ui::MenuItemTemplate;
    static const platform::ui::DialogResource mainDialog{
        IDD_TOVIKCONFIGAPP_DIALOG,
        {.caption = u"ZELK Configuration",
         .style = DS_SHELLFONT | DS_CONTEXTHELP | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                  WS_MAXIMIZEBOX,
         .exStyle = WS_EX_APPWINDOW,
         .cx = 376,
         .cy = 222,
         .fontFace = u"MS Shell Dlg",
         .pointSize = 8,
         .items = {selector(IDC_SERVER_COMBO, CLSID_TovikServerCombo, 7, 7, 148, 117),
                   selector(IDC_SERVER_BUTTON, CLSID_TovikServerButton, 165, 7, 70, 16)},
         .menu = IDR_MAINFRAME}};
    // The "No Clients" entry is what InsertClientMenu searches for by its command id. Without it
    // no popup is found and the tools' menu is not inserted.
    static const platform::ui::MenuResource mainMenu{
        IDR_MAINFRAME,
        {
            MenuItemTemplate{.text = u"&File", .items = {{.id = ID_FILE_EXIT, .text = u"E&xit"}}},
            MenuItemTemplate{.text = u"&Server",
                             .items = {{.id = ID_STOP_SERVER, .text = u"&Stop ZELK Server"},
                                       {.id = ID_SERVER_PROPERTIES, .text = u"&Properties..."}}},
            MenuItemTemplate{.text = u"Start &Clients", .items = {{.id = ID_CLIENT_FIRST, .text = u"No Clients"}}},
            MenuItemTemplate{.text = u"&Window", .items = {{.id = ID_REFRESH, .text = u"&Refresh\tF5"}}},
            MenuItemTemplate{.text = u"&Help",
                             .items = {{.id = ID_HELP_FINDER, .text = u"&Help Topics"},
                                       {.id = ID_OPEN_LOG_DIRECTORY, .text = u"&Open Log File Directory"},
                                       {.flags = MF_SEPARATOR},
                                       {.id = IDM_ABOUTBOX, .text = u"About &ZELK Configuration..."}}},
        }};
    // F5 refreshes, as the menu shows.
    constexpr WORD keyF5 = 0x74;
    // The "\tF5" in the menu text only displays the key; this entry makes it send ID_REFRESH.
    // FVIRTKEY has the code read as a virtual key, since as a character 0x74 would be a "t".
    static const platform::ui::AcceleratorResource accelerators{IDR_MAINFRAME, {{FVIRTKEY, keyF5, ID_REFRESH}}};
    static const platform::ui::ImageResource icon{platform::ui::ImageKind::icon, IDR_MAINFRAME, 32, 32, configIcon()};
}
