// The host of outside controls (ui/ControlHost.h) under ATL's CAxDialogImpl: a control made
// from its template slot with its initial data, reached through GetDlgControl, its events
// sent to the dialog, and its end with the dialog's; a plain dialog refuses such a template.
#include "UiTest.h"

#include "TestControl.h"

#include "ui/atl/Window.h"

namespace ControlHostTest_test {

using namespace platform::ui;
using uitest::TestControl;

// Checks that a dialog built on CAxDialogImpl turns template items whose class name is a braced
// class id into live controls, and that a CDialogImpl dialog given the same template fails to
// open. Both dialog classes carry the id 301 of the one template here, so the base class is what
// decides the outcome. A TestControlClass object must exist before a dialog is created, or its
// controls have no class to come from. The tests then compare the shared control log with what the
// windows show.
constexpr int listId = 1020;
constexpr int buttonId = 1022;

// Nothing refers to this object by name: the dialogs find it through the id 301, which both IDD
// values repeat. The item order matters too, because a test walks the siblings in this order.
const DialogResource hostingDialog{
    301,
    {.caption = u"Phones",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 200,
     .cy = 120,
     .items = {
         {.id = 1001, .className = u"Static", .text = u"Active phones", .x = 4, .y = 4, .cx = 80, .cy = 8},
         {.id = listId,
          .className = uitest::testControlClassName(),
          .style = WS_TABSTOP,
          .x = 4,
          .y = 16,
          .cx = 150,
          .cy = 80,
          .creationData = uitest::listInitialData},
         {.id = buttonId,
          .className = uitest::testControlClassName(),
          .hidden = true,
          .x = 160,
          .y = 16,
          .cx = 30,
          .cy = 12},
         {.id = IDOK,
          .className = u"Button",
          .text = u"OK",
          .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
          .x = 140,
          .y = 100,
          .cx = 50,
          .cy = 14},
     }}};

class HostingDialog : public ATL::CAxDialogImpl<HostingDialog> {
public:
    enum { IDD = 301 };
    // Holds its own copy of the text, since the event's arguments belong to the caller that raised
    // it.
    struct Event {
        int id;
        DISPID dispid;
        std::u16string text;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    bool controlsAtInit = false;

    BEGIN_MSG_MAP(HostingDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(controlEventMessage, OnControlEvent)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Both slots are asked, the hidden one included, so the flag stays false if either control
        // is made later than WM_INITDIALOG.
        controlsAtInit = uitest::testControlOf(GetDlgItem(listId)) && uitest::testControlOf(GetDlgItem(buttonId));
        // TRUE leaves the choice of the first focus to the dialog manager.
        return TRUE;
    }
    LRESULT OnControlEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        auto* event = reinterpret_cast<ControlEvent*>(lParam);
        EXPECT_EQ(static_cast<int>(wParam), event->id);
        std::u16string text;
        // An event of another shape is still recorded, with empty text, so it shows up as a
        // mismatch in the comparison.
        if (event->params->cArgs == 1 && event->params->rgvarg[0].vt == VT_BSTR) {
            text = event->params->rgvarg[0].bstrVal;
        }
        events.push_back({event->id, event->dispid, text});
        return 1;
    }
};

// Names the same template as HostingDialog but has a base that asks for no outside controls.
class PlainHostingDialog : public ATL::CDialogImpl<PlainHostingDialog> {
public:
    enum { IDD = 301 };
    BEGIN_MSG_MAP(PlainHostingDialog)
    END_MSG_MAP()
};

TEST(ControlHost, AxDialogMakesItsControlsInTheirSlotsWithTheirInitialData)
{
    uitest::TestControlClass testClass;
    HostingDialog dialog;
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(dialog.controlsAtInit); // before WM_INITDIALOG
    // Two of the four template items carry the control's class name: the list and the button.
    EXPECT_EQ(uitest::testControlLog().created, 2);
    EXPECT_EQ(uitest::testControlLog().loaded, uitest::listInitialData); // the list's data, read through Load
    EXPECT_EQ(uitest::testControlLog().initNew, 1);                      // the button had none

    HWND list = GetDlgItem(window, listId);
    HWND button = GetDlgItem(window, buttonId);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(className(list), TestControl::windowClass); // the control's own window takes the slot
    EXPECT_EQ(GetParent(list), window);
    // The slot as corners in dialog units: 4 + 150 = 154 and 16 + 80 = 96. MapDialogRect turns
    // them into pixels for this dialog's font.
    RECT placed{4, 16, 154, 96};
    MapDialogRect(window, &placed);
    RECT rect{};
    GetWindowRect(list, &rect);
    // GetWindowRect answers in screen coordinates, so both corners, taken as two points, are moved
    // into the dialog's client area before they are compared.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, placed.left);
    EXPECT_EQ(rect.top, placed.top);
    EXPECT_EQ(rect.right, placed.right);
    EXPECT_EQ(rect.bottom, placed.bottom);
    EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_TABSTOP);
    EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE); // the hidden slot
    // Template order among the siblings.
    EXPECT_EQ(GetWindow(GetDlgItem(window, 1001), GW_HWNDNEXT), list);
    EXPECT_EQ(GetWindow(list, GW_HWNDNEXT), button);
    EXPECT_EQ(GetWindow(button, GW_HWNDNEXT), GetDlgItem(window, IDOK));

    Com::Ref<IDispatch> dispatch;
    EXPECT_EQ(dialog.GetDlgControl(listId, COM_IID_OUT(&dispatch)), S_OK);
    EXPECT_NE(dispatch.get(), nullptr);
    Com::Ref<IDispatch> none;
    // The OK item is an ordinary button with no control behind it, so the call fails and the out
    // pointer stays null.
    EXPECT_EQ(dialog.GetDlgControl(IDOK, COM_IID_OUT(&none)), E_NOINTERFACE);
    EXPECT_EQ(none.get(), nullptr);
    // Released before the dialog ends, because a reference held here would keep the control alive
    // and spoil the count of zero below.
    dispatch.reset();

    // Events reach the dialog with the control's id.
    EXPECT_EQ(uitest::testControlOf(button)->fire(u"PC-0042"), S_OK);
    EXPECT_EQ(uitest::testControlOf(list)->fire(u"second"), S_OK);
    EXPECT_EQ(dialog.events, (std::vector<HostingDialog::Event>{{buttonId, 1, u"PC-0042"}, {listId, 1, u"second"}}));

    // The dialog's end closes and lets go of its controls.
    dialog.DestroyWindow();
    EXPECT_EQ(uitest::testControlLog().closed, 2);
    EXPECT_EQ(uitest::testControlLog().alive, 0);
}

TEST(ControlHost, OnlyAHostingDialogMakesOutsideControls)
{
    uitest::TestControlClass testClass;
    PlainHostingDialog plain;
    EXPECT_EQ(plain.Create(nullptr), nullptr); // an unknown window class to a plain dialog
    EXPECT_EQ(uitest::testControlLog().created, 0);
    // The request is the next dialog's only: a plain dialog made afterwards still refuses.
    HostingDialog hosting;
    // Between the two plain attempts a hosting dialog succeeds, which shows that its request for
    // controls does not stay in force.
    HWND window = hosting.Create(nullptr);
    ASSERT_NE(window, nullptr);
    DestroyWindow(window);
    EXPECT_EQ(plain.Create(nullptr), nullptr);
    EXPECT_EQ(uitest::testControlLog().alive, 0);
}

TEST(ControlHost, AControlThatCannotBeMadeFailsTheDialogAndLeavesNothing)
{
    {
        // No such class.
        HostingDialog dialog;
        // The inner scope runs before testClass is constructed, so the class id in the template
        // has nothing registered for it.
        EXPECT_EQ(dialog.Create(nullptr), nullptr);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
    // Made at run time into a window's slot.
    uitest::TestControlClass testClass;
    {
        HWND parent =
            CreateWindowExW(0, u"Static", u"", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        // Starts as a value that is not null, so the null check after the failed call proves that
        // createControl cleared it.
        HWND made = reinterpret_cast<HWND>(1);
        // An interface id serves as a class id that nothing is registered under.
        EXPECT_EQ(createControl(IID_IUnknown, parent, 5, WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0, &made),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(made, nullptr);
        BYTE data[] = {7, 8};
        // The style is 0, without WS_VISIBLE, so the control is made hidden; id 5 becomes its
        // child id in the parent.
        EXPECT_EQ(createControl(uitest::CLSID_TestControl, parent, 5, 0, RECT{0, 0, 10, 10}, data, 2, &made), S_OK);
        EXPECT_EQ(GetDlgItem(parent, 5), made);
        EXPECT_EQ(uitest::testControlLog().loaded, (std::vector<BYTE>{7, 8}));
        EXPECT_FALSE(GetWindowLongW(made, GWL_STYLE) & WS_VISIBLE);
        // A size of 3 with no data is refused, as is a null parent in the next call.
        EXPECT_EQ(createControl(uitest::CLSID_TestControl, parent, 6, 0, RECT{}, nullptr, 3, &made), E_INVALIDARG);
        EXPECT_EQ(createControl(uitest::CLSID_TestControl, nullptr, 6, 0, RECT{}, nullptr, 0, &made), E_INVALIDARG);
        DestroyWindow(parent);
        EXPECT_EQ(uitest::testControlLog().alive, 0);
    }
}

TEST(ControlHost, ClassNamesOfOutsideControls)
{
    struct Case {
        std::u16string name;
        bool outside;
    };
    // The refused ids differ from the accepted one in a single way each: no braces, a last group
    // of 11 digits, and a last digit X that is not hexadecimal.
    const Case cases[] = {
        {uitest::testControlClassName(), true},
        {u"{5c1a7e10-3b2d-4f60-9a11-7d0c2b8e4f01}", true},
        {u"5C1A7E10-3B2D-4F60-9A11-7D0C2B8E4F01", false},
        {u"{5C1A7E10-3B2D-4F60-9A11-7D0C2B8E4F0}", false},
        {u"{5C1A7E10-3B2D-4F60-9A11-7D0C2B8E4F0X}", false},
        {u"Button", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        CLSID clsid{};
        EXPECT_EQ(outsideControlClass(c.name, &clsid), c.outside) << platform::toUtf8(c.name);
        // The id is compared just for accepted names; the lower-case row must give the same id as
        // the first.
        if (c.outside) {
            EXPECT_EQ(clsid, uitest::CLSID_TestControl);
        }
    }
}

} // namespace ControlHostTest_test
