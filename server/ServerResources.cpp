/*
 * Paints the program's icons and splash pictures by arithmetic, lays out its two shutdown dialogs,
 * and declares both under their resource ids. Each painter function turns a point into a colour
 * with its alpha in the top byte. One function ties this together: it declares the strings, then
 * constructs the dialogs and images as static objects, handing each image its size and its
 * painter. Those objects are built on the first call and live until the process ends, so that call
 * has to come before the ids are used.
 */
#include "ServerResources.h"

#include "ServerStrings.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using platform::ui::ImageKind;

constexpr uint32_t opaque = 0xFF000000;

// The colour `part` of the way from `from` to `to` (0 to 1), opaque.
uint32_t blend(uint32_t from, uint32_t to, double part)
{
    // Starting from the opaque bits and looping over shifts 0, 8 and 16 only leaves the top byte
    // alone, so any alpha in `from` or `to` is ignored.
    uint32_t mixed = opaque;
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((from >> shift) & 0xFF);
        const int b = static_cast<int>((to >> shift) & 0xFF);
        // The step is cut toward zero, so a channel stops at or just short of the exact value: 240
        // to 127 at 0.5 gives 240 - 56 = 184. A `part` outside 0 to 1 could push a channel out of
        // its 8 bits and into its neighbours.
        mixed |= static_cast<uint32_t>(a + static_cast<int>((b - a) * part)) << shift;
    }
    return mixed;
}

// The splash: a night-blue sky fading to teal, a bright ring on the left and a band along the
// bottom where the status line is drawn.
uint32_t splashPicture(double x, double y)
{
    uint32_t colour = blend(0x0A1A40, 0x10707A, y / splashHeight);
    const double dx = x - 110.5;
    const double dy = y - 110.5;
    const double distance = dx * dx + dy * dy;
    // Comparing squared distances spares a square root: the ring covers radii 60 to 72 around
    // (110.5, 110.5). Within it dy runs from -72 to 72, so (dy + 72) / 144 runs from 0 at the top
    // to 1 at the bottom.
    if (distance >= 60 * 60 && distance <= 72 * 72) {
        colour = blend(0xF0F8FF, 0x7FD0FF, (dy + 72) / 144);
    }
    // The ring ends at y = 182.5, above this band, so only sky is darkened. About a third of each
    // channel remains: 112 becomes 112 - 74 = 38. The 2.0 matters, since 2 / 3 in integers is 0
    // and the band would vanish.
    if (y >= 212) {
        colour = blend(colour, 0x000000, 2.0 / 3);
    }
    return colour;
}

// The second picture: diagonal stripes of green and gold.
uint32_t secondPicture(double x, double y)
{
    // x + y is constant along a line from lower left to upper right, and each run of 25 makes one
    // stripe: a sum of 30 gives 1, gold, and 60 gives 2, green. Green shades from left to right,
    // gold from top to bottom.
    const bool stripe = static_cast<int>((x + y) / 25) % 2 == 0;
    return stripe ? blend(0x206020, 0x40A040, x / splashWidth) : blend(0xC09020, 0xF0D060, y / splashHeight);
}

// The program's icon: a white band along the top and the bottom and a white diagonal across a
// blue square.
uint32_t serverIcon(double x, double y)
{
    // The diagonal falls from upper right to lower left and is six wide along a row: at y = 16 it
    // covers x from 13.5 to 19.5.
    const bool edge = y < 4 || y >= 28 || (x + y >= 29.5 && x + y <= 35.5);
    return edge ? opaque | 0xFFFFFF : opaque | 0x1F4FBF;
}

// The warning: a yellow triangle with a dark bar, on a clear ground.
uint32_t warningIcon(double x, double y)
{
    // The triangle widens by half a unit on each side per row: at y = 2 it reaches 0.5 from x =
    // 16, at y = 31 it reaches 15.
    const bool inside = y >= 2 && std::abs(x - 16) <= (y - 1) / 2;
    // Leaving out row 21 splits the bar into a stroke over rows 10 to 20 and a dot over rows 22 to
    // 24, which makes an exclamation mark.
    const bool bar = x >= 15 && x < 17 && y >= 10 && y < 25 && static_cast<int>(y) != 21;
    return !inside ? 0 : bar ? opaque | 0x202020 : opaque | 0xFFD020;
}

// Shared by both dialogs; each adds its own font flag, DS_SETFONT or DS_SHELLFONT.
constexpr DWORD dialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

} // namespace

void declareServerResources()
{
    declareServerStrings();
    // IDOK sits on the Cancel button here, so it must not be read as consent to the shutdown;
    // forcing has an id of its own. The message text starts empty. The list lies inside the group
    // box: 14 to 250 within 7 to 257 across.
    static const platform::ui::DialogResource shutdownDialog{
        IDD_SHUTDOWN,
        {.caption = u"ZELK Server Shutdown",
         .style = dialogStyle | DS_SETFONT,
         .cx = 264,
         .cy = 146,
         .fontFace = u"MS Sans Serif",
         .pointSize = 8,
         .items = {
             {.id = IDOK,
              .className = u"Button",
              .text = u"&Cancel",
              .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
              .x = 67,
              .y = 125,
              .cx = 61,
              .cy = 14},
             {.id = IDC_FORCE_SHUTDOWN,
              .className = u"Button",
              .text = u"&Force Shutdown",
              .style = BS_PUSHBUTTON | WS_TABSTOP,
              .x = 136,
              .y = 125,
              .cx = 61,
              .cy = 14},
             {.id = IDC_STATIC,
              .className = u"Button",
              .text = u"Active Clients",
              .style = BS_GROUPBOX,
              .x = 7,
              .y = 42,
              .cx = 250,
              .cy = 76},
             {.id = IDC_SHUTDOWN_TEXT, .className = u"Static", .style = SS_LEFT, .x = 40, .y = 8, .cx = 217, .cy = 30},
             {.id = IDC_CLIENT_LIST,
              .className = u"SysListView32",
              .style = LVS_REPORT | WS_BORDER | WS_TABSTOP,
              .x = 14,
              .y = 55,
              .cx = 236,
              .cy = 57},
             {.id = IDC_STATIC,
              .className = u"Static",
              .style = SS_ICON,
              .x = 14,
              .y = 11,
              .cx = 20,
              .cy = 20,
              .textId = IDI_SHUTDOWN_WARNING},
         }}};
    // Here IDOK does mean Yes, and No carries IDCANCEL, the id that Escape sends in a standard
    // dialog. Caption and message are empty in the template and have to be set when the dialog
    // opens.
    static const platform::ui::DialogResource confirmDialog{IDD_FORCE_SHUTDOWN_CONFIRM,
                                                            {.caption = u"",
                                                             .style = dialogStyle | DS_SHELLFONT,
                                                             .cx = 294,
                                                             .cy = 83,
                                                             .fontFace = u"MS Shell Dlg",
                                                             .pointSize = 8,
                                                             .items = {
                                                                 {.id = IDOK,
                                                                  .className = u"Button",
                                                                  .text = u"Yes",
                                                                  .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
                                                                  .x = 184,
                                                                  .y = 62,
                                                                  .cx = 50,
                                                                  .cy = 14},
                                                                 {.id = IDCANCEL,
                                                                  .className = u"Button",
                                                                  .text = u"No",
                                                                  .style = BS_PUSHBUTTON | WS_TABSTOP,
                                                                  .x = 237,
                                                                  .y = 62,
                                                                  .cx = 50,
                                                                  .cy = 14},
                                                                 {.id = IDC_SHUTDOWN_TEXT,
                                                                  .className = u"Static",
                                                                  .style = SS_CENTER | SS_SUNKEN,
                                                                  .x = 7,
                                                                  .y = 7,
                                                                  .cx = 280,
                                                                  .cy = 50},
                                                                 {.id = IDC_DONT_ASK_AGAIN,
                                                                  .className = u"Button",
                                                                  .text = u"Don't ask me this question again",
                                                                  .style = BS_AUTOCHECKBOX | WS_TABSTOP,
                                                                  .x = 7,
                                                                  .y = 62,
                                                                  .cx = 119,
                                                                  .cy = 10},
                                                             }}};
    // The size must stay 32 by 32, because the limits in both icon painters are fixed for that
    // square.
    static const platform::ui::ImageResource icon106{ImageKind::icon, IDI_SERVER, 32, 32, serverIcon};
    static const platform::ui::ImageResource icon206{ImageKind::icon, IDI_SHUTDOWN_WARNING, 32, 32, warningIcon};
    // Both pictures take their size from the constants their painters divide by, so the gradients
    // span the whole area. The ring and the status band sit at fixed coordinates and would not
    // move with a new size.
    static const platform::ui::ImageResource bitmap110{ImageKind::bitmap, IDB_SPLASH, splashWidth, splashHeight,
                                                       splashPicture};
    static const platform::ui::ImageResource bitmap115{ImageKind::bitmap, IDB_SECOND_SPLASH, splashWidth, splashHeight,
                                                       secondPicture};
}
