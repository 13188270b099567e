// The control classes bound by DDX_Control, with texts in the build's form.
#include "ui/mfc/Controls.h"

#include "ui/tests/UiTest.h"

namespace ControlClassTest_test {

// The ids must match those in DoDataExchange below. The combo box has no CBS_SORT, so its entries
// keep the order in which they are added.
const platform::ui::DialogResource controlsDialog{
    180,
    {.caption = u"Flash",
     .style = WS_POPUP | WS_CAPTION,
     .cx = 300,
     .cy = 200,
     .items = {
         {.id = 59393, .className = u"msctls_statusbar32", .x = 0, .y = 180, .cx = 300, .cy = 20},
         {.id = 1001, .className = u"msctls_progress32", .x = 5, .y = 5, .cx = 200, .cy = 10},
         {.id = 1038, .className = u"SysIPAddress32", .x = 5, .y = 20, .cx = 80, .cy = 12},
         {.id = 1050, .className = u"ComboBox", .style = CBS_DROPDOWNLIST, .x = 5, .y = 40, .cx = 80, .cy = 12},
     }}};

// The members are plain objects until Create runs OnInitDialog; its first data exchange binds them
// to the windows of the template, and from then on the test can call them.
class ControlsDialog : public CDialog {
public:
    ControlsDialog() : CDialog(180) {}
    CStatusBarCtrl status;
    CProgressCtrl progress;
    CIPAddressCtrl address;
    CComboBox ports;
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 59393, status);
        DDX_Control(dx, 1001, progress);
        DDX_Control(dx, 1038, address);
        DDX_Control(dx, 1050, ports);
    }
};

TEST(MfcControls, ClassesCallTheirControlsInTheBuildsTextForm)
{
    ControlsDialog dialog;
    ASSERT_TRUE(dialog.Create(180));

    // Right edges of the parts in pixels, counted from the left of the bar; -1 stretches the last
    // part to the bar's end.
    const int rights[] = {80, 160, 240, -1};
    EXPECT_TRUE(dialog.status.SetParts(4, rights));
    // The literal is split because a hex escape takes in all hex digits that follow: the c of
    // "ckerei" would otherwise become part of the character code.
    EXPECT_TRUE(dialog.status.SetText(_T("B\xE4")
                                      _T("ckerei"),
                                      2, SBT_POPOUT));
    int type = 0;
    EXPECT_EQ(dialog.status.GetText(2, &type), CString(_T("B\xE4")
                                                       _T("ckerei")));
    EXPECT_EQ(type, static_cast<int>(SBT_POPOUT));
    char16_t wide[16]{};
    // Asks the control directly in its wide form, past the wrapper, to show that the byte 0xE4 was
    // stored as U+00E4. The 16 characters of room are ample for the 8 of the text and its end.
    SendMessageW(dialog.status.m_hWnd, SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(wide));
    EXPECT_EQ(std::u16string(wide), u"B\u00e4ckerei");

    dialog.progress.SetRange(0, 200);
    dialog.progress.SetStep(50);
    dialog.progress.SetPos(120);
    // StepIt returns the position before the step: 120 first, then 120 + 50 = 170, which is still
    // inside the range of 200.
    EXPECT_EQ(dialog.progress.StepIt(), 120);
    EXPECT_EQ(dialog.progress.GetPos(), 170);

    // Blank is a state of its own, with no field filled in; it is not the address 0.0.0.0.
    EXPECT_TRUE(dialog.address.IsBlank());
    dialog.address.SetAddress(10, 1, 2, 3);
    DWORD value = 0;
    EXPECT_EQ(dialog.address.GetAddress(value), 4);
    EXPECT_EQ(value, MAKEIPADDRESS(10, 1, 2, 3));
    dialog.address.ClearAddress();
    EXPECT_TRUE(dialog.address.IsBlank());

    EXPECT_EQ(dialog.ports.AddString(_T("COM1")), 0);
    EXPECT_EQ(dialog.ports.AddString(_T("Geb\xE4ude")), 1);
    EXPECT_EQ(dialog.ports.SetItemData(1, 7), TRUE);
    // -1 starts the search at the first entry.
    EXPECT_EQ(dialog.ports.FindStringExact(-1, _T("geb\xE4ude")), 1);  // any case of A-Z
    // 0xC4 is the capital of 0xE4, so this text would match if case were ignored beyond A-Z.
    EXPECT_EQ(dialog.ports.FindStringExact(-1, _T("Geb\xC4ude")), -1); // but only of A-Z
    EXPECT_EQ(dialog.ports.FindStringExact(-1, _T("Geb\xE4ude")), 1);
    CString text;
    dialog.ports.GetLBText(1, text);
    EXPECT_EQ(text, CString(_T("Geb\xE4ude")));
    // The list has two entries, so index 5 does not exist. text still holds the last entry, and
    // the call has to empty it rather than leave it as it was.
    dialog.ports.GetLBText(5, text);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(dialog.ports.GetItemData(1), 7u);
    dialog.DestroyWindow();
}

} // namespace ControlClassTest_test
