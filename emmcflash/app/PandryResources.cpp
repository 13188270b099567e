// The templates of the fuse dialog (135) with its menu (136), and of its address dialog (137).
// Positions are in dialog units.
#include "DialogItems.h"
#include "PandryResource.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Menu.h"
#include "ui/Resources.h"

namespace {

// Every row ends at x = 323, which leaves a margin of 7 units in the width of 330: the list ends
// at 7 + 290 = 297 and the "+" and "-" buttons start at 303, the status line is 7 + 316, and
// "Done" is 273 + 50. Widening one part means moving the others. The order of the items is also
// the tab order of the dialog. LVS_SHOWSELALWAYS keeps the selected rows visible when a button
// takes the focus.
const platform::ui::DialogResource pandryDialog{
    IDD_PANDRY,
    {.caption = u"Velmar Fuse",
     .style = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
     .cx = 330,
     .cy = 230,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items =
         {
             {.id = IDC_FUSE_LIST,
              .className = u"SysListView32",
              .style = WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
              .x = 7,
              .y = 7,
              .cx = 290,
              .cy = 120},
             DialogItems::button(IDC_FUSE_ADD, u"+", 303, 7, 20),
             DialogItems::button(IDC_FUSE_REMOVE, u"-", 303, 25, 20),
             DialogItems::button(IDC_FUSE_READ, u"Read these Addresses", 7, 133, 100),
             DialogItems::button(IDC_FUSE_WRITE, u"Write these to Device", 113, 133, 100),
             DialogItems::label(u"Flash Programmer", 7, 157, 70),
             DialogItems::editBox(IDC_FUSE_PROGRAMMER, 80, 155, 190),
             DialogItems::button(IDC_FUSE_BROWSE_PROGRAMMER, u"...", 276, 154, 20),
             DialogItems::button(IDC_FUSE_SEND_IMAGE, u"Send Image", 7, 173, 70),
             {.id = IDC_FUSE_STATUS, .className = u"Static", .style = SS_SUNKEN, .x = 7, .y = 193, .cx = 316, .cy = 12},
             DialogItems::button(IDOK, u"Done", 273, 211, 50, BS_DEFPUSHBUTTON | WS_TABSTOP),
         },
     .menu = IDR_PANDRY_MENU}};

// The letter after "&" is the access key and must stay unique within the popup: O, S and C are
// taken, and "Close" has none. The separator carries no id, so it sends no command.
const platform::ui::MenuResource pandryMenu{IDR_PANDRY_MENU,
                                            {{.text = u"&File",
                                              .items = {
                                                  {.id = ID_FUSE_OPEN_LIST, .text = u"&Open Fuse List..."},
                                                  {.id = ID_FUSE_SAVE_TEXT, .text = u"&Save Fuse List as Text..."},
                                                  {.id = ID_FUSE_SAVE_C, .text = u"Save Fuse List as .&c File..."},
                                                  {.flags = MF_SEPARATOR},
                                                  {.id = ID_FUSE_CLOSE, .text = u"Close"},
                                              }}}};

// Control numbers are unique only within one dialog: 1030 is the address box here but "Send Image"
// in dialog 135, and 1032 is the MSB box here but the fuse list there. A control must therefore be
// looked up through its own dialog's window. The labels only show the expected form; the template
// does not check what is typed.
const platform::ui::DialogResource velmarAddressDialog{
    IDD_VELMAR_ADDRESS,
    {.caption = u"Specify the address and LSB/MSB",
     .style = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 220,
     .cy = 130,
     .fontFace = u"MS Shell Dlg",
     .pointSize = 8,
     .items = {
         DialogItems::label(u"Address (0xXXXXXXXX)", 7, 9, 90),
         DialogItems::editBox(IDC_VELMAR_ADDRESS, 100, 7, 110),
         DialogItems::check(IDC_VELMAR_RAW, u"Raw Address (uncheck for Corrected)", 7, 25, 200),
         DialogItems::label(u"LSB (0xXXXXXXXX)", 7, 43, 90),
         DialogItems::editBox(IDC_VELMAR_LSB, 100, 41, 110),
         DialogItems::label(u"MSB (0xXXXXXXXX)", 7, 61, 90),
         DialogItems::editBox(IDC_VELMAR_MSB, 100, 59, 110),
         DialogItems::label(u"Name", 7, 79, 90),
         DialogItems::editBox(IDC_VELMAR_NAME, 100, 77, 110),
         DialogItems::button(IDOK, u"OK", 105, 106, 50, BS_DEFPUSHBUTTON | WS_TABSTOP),
         DialogItems::button(IDCANCEL, u"Cancel", 160, 106, 50),
     }}};

} // namespace

// Empty on purpose: the call itself is what matters. A linker takes an object file out of a static
// library only when something refers to a symbol in it, and the constants above have internal
// linkage, so nothing outside can name them.
void LinkPandryResources() {}
