// The model's geometry on a real display: dialog units from the desktop's GUI font, the
// display's metrics, labels measured as drawn, a resizable window's least size and wrapped
// multi-line labels.
#include "DesktopHelpers.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include <wx/checkbox.h>
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

namespace GeometryTest_test {

using namespace DesktopTest;

constexpr UINT geometryDialog = 9821;
constexpr int sizedLabel = 1201;
constexpr int unsizedLabel = 1202;
constexpr int wrappedBox = 1203;
constexpr UINT largeDialog = 9822;
constexpr int nearButton = 1204;
constexpr int farButton = 1205;

// Returning TRUE for WM_INITDIALOG lets the dialog set its default focus, and FALSE for other
// messages leaves them to default handling. The tests also use this function's address to find
// their module.
INT_PTR plainProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

TEST_F(Desktops, DialogUnitsComeFromTheGuiFontAndMetricsFromTheDisplay)
{
    auto* probe = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
    probe->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // A horizontal dialog unit is a quarter of the font's base width and a vertical one an eighth
    // of its height, so converting 4 by 8 units yields the base units themselves. ToDIP takes out
    // the display's scale, which the model's values do not carry.
    const wxSize units = probe->ToDIP(probe->ConvertDialogToPixels(wxSize(4, 8)));
    probe->Destroy();
    const LONG base = GetDialogBaseUnits();
    // One LONG carries both values: the width in its low word and the height in its high word.
    EXPECT_EQ(LOWORD(base), units.x);
    EXPECT_EQ(HIWORD(base), units.y);

    // The display's own where it gives one, the model's fixed value where it does not.
    const struct {
        int model;
        wxSystemMetric display;
        int fixed;
    } metrics[] = {{SM_CXSCREEN, wxSYS_SCREEN_X, 1920}, {SM_CYSCREEN, wxSYS_SCREEN_Y, 1080},
                   {SM_CXICON, wxSYS_ICON_X, 32},       {SM_CYCAPTION, wxSYS_CAPTION_Y, 23},
                   {SM_CXFRAME, wxSYS_FRAMESIZE_X, 4},  {SM_CXSMICON, wxSYS_SMALLICON_X, 16}};
    for (const auto& metric : metrics) {
        const int display = wxSystemSettings::GetMetric(metric.display);
        // wxWidgets answers -1 for a metric that the platform does not give, so a caption height
        // of -1 makes the model's 23 the expected value.
        EXPECT_EQ(GetSystemMetrics(metric.model), display > 0 ? display : metric.fixed) << "metric " << metric.model;
    }
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), wxGetDisplaySize().x);
    EXPECT_EQ(GetSystemMetrics(SM_CYSIZE), 22); // not given by the display: the model's own
}

TEST_F(Desktops, TemplateGeometryFollowsTheFontAndTheNativesSitAtTheModelsRectangles)
{
    using platform::ui::DialogItem;
    // The template and the later DialogBoxParamW call must name the same module, so it is worked
    // out once from an address inside it.
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&plainProcedure));
    const platform::ui::DialogResource resource(
        module, geometryDialog,
        {.caption = u"Geometry",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
         .cx = 200,
         .cy = 100,
         .items = {
             DialogItem{
                 .id = sizedLabel, .className = u"Static", .text = u"Server Name", .x = 10, .y = 10, .cx = 60, .cy = 8},
             DialogItem{.id = unsizedLabel, .className = u"Static", .text = u"Server &IP Address", .x = 10, .y = 24},
             DialogItem{.id = wrappedBox,
                        .className = u"Button",
                        .text = u"Use the IP address that the network gives",
                        .style = BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP,
                        .x = 10,
                        .y = 40,
                        .cx = 120,
                        .cy = 24},
             DialogItem{.id = IDOK,
                        .className = u"Button",
                        .text = u"OK",
                        .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
                        .x = 140,
                        .y = 80,
                        .cx = 50,
                        .cy = 14}}});
    duringModal([](HWND shown) {
        // Dialog units through the font's base units.
        RECT expected{10, 10, 70, 18};
        // The rectangle holds edges, not sizes: 10 + 60 gives 70 and 10 + 8 gives 18, as in the
        // label's template. With base units of 8 by 16 it would become 20, 20, 140, 36, from x * 8
        // / 4 and y * 16 / 8.
        MapDialogRect(shown, &expected);
        // The label's rectangle in the dialog's client area, wherever the dialog is on the screen.
        RECT sized{};
        GetWindowRect(GetDlgItem(shown, sizedLabel), &sized);
        POINT corner{0, 0};
        // The label's own origin, mapped into the dialog, gives its position free of where the
        // window manager put the dialog.
        MapWindowPoints(GetDlgItem(shown, sizedLabel), shown, &corner, 1);
        // The right-hand side is evaluated before the assignment, so the width and height still
        // come from the screen rectangle while the corner is already the dialog's.
        sized = RECT{corner.x, corner.y, corner.x + sized.right - sized.left, corner.y + sized.bottom - sized.top};
        EXPECT_EQ(sized.right - sized.left, expected.right - expected.left);
        EXPECT_EQ(sized.bottom - sized.top, expected.bottom - expected.top);
        wxWindow* native = desktop->nativeOf(GetDlgItem(shown, sizedLabel));
        ASSERT_NE(native, nullptr);
        // The model counts in scale-independent pixels and the native in the display's own, so the
        // expected values go through FromDIP. At a scale of 2, a width of 120 becomes 240.
        EXPECT_EQ(native->GetSize(), native->FromDIP(wxSize(sized.right - sized.left, sized.bottom - sized.top)));
        EXPECT_EQ(native->GetPosition(), native->FromDIP(wxPoint(sized.left, sized.top)));

        // A label without a size takes its text's, as drawn: its native's best size is its size.
        wxWindow* label = desktop->nativeOf(GetDlgItem(shown, unsizedLabel));
        ASSERT_NE(label, nullptr);
        // The ampersand stays in the label, where it marks the mnemonic.
        EXPECT_EQ(label->GetLabel(), "Server &IP Address");
        EXPECT_EQ(label->GetSize(), label->GetBestSize());
        // This text is longer than "Server Name", so its measured width must be greater. That
        // catches a label left at some fixed or empty size.
        EXPECT_GT(label->GetSize().x, desktop->nativeOf(GetDlgItem(shown, sizedLabel))->GetBestSize().x);

        // A multi-line check box wraps to its width.
        wxWindow* box = desktop->nativeOf(GetDlgItem(shown, wrappedBox));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(waitUntilDrawn(wxGetTopLevelParent(box)));
        // A best width within the box's width means that the text was broken into lines. The
        // height check then shows that those lines fit the template's 24 units.
        EXPECT_LE(box->GetBestSize().x, box->GetSize().x);
        EXPECT_LE(box->GetBestSize().y, box->GetSize().y);

        // A resizable window is never smaller than its template.
        RECT client{};
        GetClientRect(shown, &client);
        auto* top = dynamic_cast<wxTopLevelWindow*>(desktop->nativeOf(shown));
        ASSERT_NE(top, nullptr);
        // The least size is compared as a client size, so the window's frame and caption do not
        // enter into it.
        EXPECT_EQ(top->GetMinClientSize(), top->FromDIP(wxSize(client.right, client.bottom)));
        captureTopLevel(top, "ui-geometry");
        // Ending the dialog here lets DialogBoxParamW return, and IDOK is the result checked
        // below.
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(geometryDialog), nullptr, plainProcedure, 0), IDOK);
}

// A window larger than the work area scrolls: the wheel by lines of eight points, and to a
// control taking the focus by pixels, so that it is shown whole wherever it lies.
TEST_F(Desktops, AViewLargerThanTheWorkAreaScrollsByWheelLinesAndShowsTheFocusedControlWhole)
{
    using platform::ui::DialogItem;
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&plainProcedure));
    const platform::ui::DialogResource resource(module, largeDialog,
                                                {.caption = u"Large",
                                                 .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                                 .cx = 1200,
                                                 .cy = 1200,
                                                 .items = {DialogItem{.id = nearButton,
                                                                      .className = u"Button",
                                                                      .text = u"Near",
                                                                      .style = WS_TABSTOP,
                                                                      .x = 3,
                                                                      .y = 3,
                                                                      .cx = 50,
                                                                      .cy = 14},
                                                           DialogItem{.id = farButton,
                                                                      .className = u"Button",
                                                                      .text = u"Far",
                                                                      .style = WS_TABSTOP,
                                                                      .x = 1141,
                                                                      .y = 1179,
                                                                      .cx = 53,
                                                                      .cy = 15}}});
    // This dialog is modeless, so the call returns at once and the test runs the event loop itself
    // through its waits.
    const HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(largeDialog), nullptr, plainProcedure, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    wxWindow* top = desktop->nativeOf(dialog);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(waitUntilDrawn(top));
    wxScrolledWindow* viewport = nullptr;
    for (wxWindow* child : top->GetChildren()) {
        // The first scrolled window among the children is kept, and later ones do not replace it.
        viewport = viewport ? viewport : dynamic_cast<wxScrolledWindow*>(child);
    }
    ASSERT_NE(viewport, nullptr);
    // The viewport must hold one child with all the controls in it. Scrolling moves that child, so
    // its position on the screen tells how far the view has moved.
    ASSERT_EQ(viewport->GetChildren().size(), 1u);
    wxWindow* content = viewport->GetChildren().front();
    // Without this overflow there would be nothing to scroll, and the checks below would fail for
    // the wrong reason.
    ASSERT_TRUE(toolkitUntil([&] { return viewport->GetVirtualSize().y > viewport->GetClientSize().y; }, 5))
        << "the window fits the work area whole";

    // A wheel's notch down, as the toolkit gives it: three lines.
    const int before = content->GetScreenPosition().y;
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(viewport);
    wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    // The event is handed straight to the viewport, so the result does not depend on the pointer's
    // place or the desktop's wheel settings.
    viewport->ProcessWindowEvent(wheel);
    toolkitUntil([&] { return content->GetScreenPosition().y != before; }, 5);
    // A rotation of -120 with a delta of 120 is one notch down, and three lines of 8 make 24
    // scale-independent pixels. The content moves up, so its y shrinks and the difference is
    // positive.
    EXPECT_EQ(before - content->GetScreenPosition().y, 3 * viewport->FromDIP(8)) << "a wheel's notch down";

    // The buttons lie at opposite corners, so each focus needs a scroll in both directions: down
    // and right, back up and left, then down and right again. The far one ends at 1194 of 1200
    // units both ways.
    for (const int id : {farButton, nearButton, farButton}) {
        wxWindow* control = desktop->nativeOf(GetDlgItem(dialog, id));
        ASSERT_NE(control, nullptr);
        control->SetFocus();
        // The view is taken once in screen coordinates, because scrolling moves the content and
        // not the viewport. Contains asks for the whole control, so a partly visible button does
        // not pass.
        const wxRect view(viewport->ClientToScreen(wxPoint(0, 0)), viewport->GetClientSize());
        EXPECT_TRUE(toolkitUntil([&] { return view.Contains(control->GetScreenRect()); }, 5))
            << "control " << id << " at " << control->GetScreenRect().x << "," << control->GetScreenRect().y << " "
            << control->GetSize().x << "x" << control->GetSize().y << " not wholly in the view at " << view.x << ","
            << view.y << " " << view.width << "x" << view.height;
    }
    // No EndDialog is involved for a modeless dialog, so the test destroys the window itself.
    DestroyWindow(dialog);
}

} // namespace GeometryTest_test
