// The templates of the main dialog (102) and the phone selection dialog (133), the program's
// icon (128) and its strings. Positions are in dialog units.
#include "DialogItems.h"
#include "Resource.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// The braced class id of the port view or the port list.
std::u16string braced(const char16_t* clsid)
{
    // The class id is passed without braces; a window class name such as u"Button" never starts
    // with one, so the two kinds of className stay apart.
    return std::u16string(u"{") + clsid + u"}";
}

// The order of the items is also the tab order, so moving an entry moves its stop. Rows end at x =
// 452: the list at 7 + 445, a browse button at 434 + 18, Close at 410 + 42. A style passed to a
// helper replaces its default, which is why the callers repeat DialogItems::edit or pushButton
// beside the extra flag. The device list is LVS_OWNERDATA: it stores no texts, so its owner must
// set the item count and supply each text when asked. Start and Cancel begin disabled and have to
// be enabled by code.
const platform::ui::DialogResource mainDialog{
    IDD_SAMPLEUSBSTORAGE_DIALOG,
    {.caption = u"ZelkEmmcFlash",
     .style = DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
     .exStyle = WS_EX_APPWINDOW,
     .cx = 460,
     .cy = 315, // the margin under the bottom row as at the left edge
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         DialogItems::label(u"Phone port:", 7, 9, 50),
         {.id = IDC_PORT_VIEW,
          .className = braced(u"73E704F8-EED3-11D3-A096-00805F9B0C38"),
          .style = WS_TABSTOP,
          .x = 60,
          .y = 6,
          .cx = 230,
          .cy = 14},
         // As wide as its caption needs in the desktop's font, so that it keeps its gaps.
         DialogItems::button(IDC_ENTER_DOWNLOAD_MODE, u"Download mode...", 298, 6, 88),
         DialogItems::button(IDC_PANDRY, u"Fuses...", 392, 6, 60),
         DialogItems::check(IDC_REPAIR, u"Repair phone", 7, 26, 70),
         DialogItems::check(IDC_UPGRADE, u"Write image to storage device", 85, 26, 130),
         DialogItems::label(u"Flash programmer:", 7, 44, 70),
         DialogItems::editBox(IDC_FLASH_PROGRAMMER, 80, 42, 120),
         DialogItems::label(u"Boot image:", 210, 44, 50),
         DialogItems::editBox(IDC_BOOT_IMAGE, 262, 42, 120),
         DialogItems::check(IDC_TRUSTED_MODE, u"Trusted", 392, 43, 60),
         DialogItems::check(IDC_NV_BACKUP, u"Back up and restore NV items", 7, 60, 130),
         DialogItems::label(u"SPC:", 145, 61, 20),
         DialogItems::editBox(IDC_SPC, 167, 59, 40),
         DialogItems::button(IDC_LOAD_RAW_PROGRAM, u"Load XML...", 7, 78, 70),
         DialogItems::button(IDC_LOAD_PATCH, u"Load patch...", 83, 78, 70),
         DialogItems::button(IDC_LOAD_BUILD_CONTENTS, u"Load build...", 159, 78, 70),
         DialogItems::label(u"Search path 1:", 7, 98, 60),
         DialogItems::editBox(IDC_SEARCH_PATH1, 70, 96, 382, DialogItems::edit | ES_READONLY),
         DialogItems::check(IDC_USE_SEARCH_PATH2, u"Search path 2", 7, 114, 60),
         DialogItems::editBox(IDC_SEARCH_PATH2, 70, 112, 360, DialogItems::edit, true, WS_EX_ACCEPTFILES),
         DialogItems::browseButton(IDC_BROWSE_SEARCH_PATH2, 434, 112),
         DialogItems::check(IDC_USE_SEARCH_PATH3, u"Search path 3", 7, 130, 60),
         DialogItems::editBox(IDC_SEARCH_PATH3, 70, 128, 360, DialogItems::edit, true, WS_EX_ACCEPTFILES),
         DialogItems::browseButton(IDC_BROWSE_SEARCH_PATH3, 434, 128),
         {.id = IDC_DEVICE_LIST,
          .className = u"SysListView32",
          .style = WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
          .x = 7,
          .y = 146,
          .cx = 445,
          .cy = 60},
         {.id = IDC_STATUS_LOG,
          .className = u"RichEdit20W",
          .style = WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
          .x = 7,
          .y = 212,
          .cx = 445,
          .cy = 70},
         {.id = IDC_ITEM_PROGRESS,
          .className = u"msctls_progress32",
          .style = WS_BORDER,
          .x = 7,
          .y = 288,
          .cx = 300,
          .cy = 8},
         {.id = IDC_OVERALL_PROGRESS,
          .className = u"msctls_progress32",
          .style = WS_BORDER,
          .x = 7,
          .y = 300,
          .cx = 300,
          .cy = 8},
         DialogItems::button(IDC_DOWNLOAD, u"Start", 315, 290, 42, DialogItems::pushButton | WS_DISABLED),
         DialogItems::button(IDC_CANCEL_OPERATION, u"Cancel", 362, 290, 42, DialogItems::pushButton | WS_DISABLED),
         DialogItems::button(IDOK, u"Close", 410, 290, 42, BS_DEFPUSHBUTTON | WS_TABSTOP),
     }}};

// A fixed-size dialog, without the main dialog's WS_THICKFRAME, so these positions hold as long as
// it is open. The margin is 7 on each side: the list ends at 7 + 246 = 253 of 260, as does Cancel
// at 203 + 50, and the buttons end at 119 + 14 = 133 of 140.
const platform::ui::DialogResource selectPhoneDialog{
    IDD_SELECT_PHONE,
    {.caption = u"Select Phone",
     .style = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 260,
     .cy = 140,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         {.id = IDC_PORT_LIST,
          .className = braced(u"73E704ED-EED3-11D3-A096-00805F9B0C38"),
          .style = WS_TABSTOP,
          .x = 7,
          .y = 7,
          .cx = 246,
          .cy = 104},
         DialogItems::button(IDOK, u"OK", 149, 119, 50, BS_DEFPUSHBUTTON | WS_TABSTOP),
         DialogItems::button(IDCANCEL, u"Cancel", 203, 119, 50),
     }}};

// The texts are keyed by their IDS_ ids, so each id may stand here once. The first text breaks
// into two lines at its \n.
const platform::resources::StringTable strings{
    {IDS_PORT_NOT_AVAILABLE,
     u"The port is currently not available.  \nPlease enable the port in configuration application first. "},
    {IDS_NO_DOWNLOAD_PHONE, u"Port does not contain a Phone in Download Mode"},
};

// The program's icon: a storage chip (a dark square with its pins) on a round plate, with a
// white arrow writing into it.
platform::ui::Drawing mainIconDrawing()
{
    // The function passed in gives the colour of a point, in units of the 32 by 32 icon, and the
    // first shape that holds the point decides. The arrow has to be tested before the chip,
    // because it lies wholly inside the chip's square and would otherwise be covered by it.
    return platform::ui::plateIcon(0x2F4F8A, 0x4A78C8, [](double x, double y) -> std::optional<uint32_t> {
        const bool shaft = x >= 15 && x < 17 && y >= 12 && y < 17;
        // The head narrows as y grows, evenly about x = 16: at y = 17 it runs from x = 12 to 20,
        // at y = 19 from 14 to 18. The shaft above it is 2 wide and ends where the head begins.
        const bool head = y >= 17 && y < 20 && x >= y - 5 && x + y <= 37;
        if (shaft || head) {
            return 0xFFFFFF;
        }
        // The upper end is left out, so ranges that touch share no point.
        const auto across = [](double at, double from, double to) { return at >= from && at < to; };
        const bool chip = across(x, 10, 22) && across(y, 10, 22);
        // Four pins a side, each a pixel of the icon's wide with a pixel's gap.
        const auto pinRow = [&](double along) { return across(along, 12, 20) && static_cast<int>(along) % 2 == 0; };
        // The pins stand in bands 2 deep on the four sides, one unit away from the chip: 7 to 9
        // against its edge at 10, and 23 to 25 against 22. Along a side, 12.5 truncates to 12,
        // which is even and so a pin; 13.5 gives 13, a gap.
        const bool pin = ((across(x, 7, 9) || across(x, 23, 25)) && pinRow(y)) ||
                         ((across(y, 7, 9) || across(y, 23, 25)) && pinRow(x));
        if (chip || pin) {
            return 0x202830;
        }
        // No colour of its own: the point is left to the plate.
        return std::nullopt;
    });
}

// The drawing is made once, while the static objects are initialised. The size must stay 32 by 32
// unless the shapes change too, since their coordinates are centred on 16.
const platform::ui::ImageResource mainIcon{platform::ui::ImageKind::icon, IDR_MAINFRAME, 32, 32, mainIconDrawing()};

} // namespace

// Does nothing when it runs. A reference to it makes the linker take this object file out of a
// static library, and with it the dialogs, strings and icon above, which are static objects that
// have no outside name to refer to.
void LinkDialogResources() {}
