// Outside controls hosted by the framework's dialogs, in the build's text form: made by class
// id in their template slots with their initial data, called by dispatch id through
// InvokeHelper with every argument and result type, their events routed through the event
// sink map, and failed calls raised as COleDispatchException.
#include "ui/mfc/Wnd.h"

#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

namespace ControlHostTest_test {

using platform::ui::DialogResource;
using platform::ui::ScriptedUser;
using uitest::testControlLog;

// These ids tie together the template, DDX_Control and the event sink map. A changed id has to
// reach all three by way of these constants.
constexpr int listId = 1020;
constexpr int comboId = 1021;
constexpr int buttonId = 1022;

// The list is the one control with creationData, so it loads its state while the other two start
// fresh; the first test counts on that split. The plain OK button stands for a window that hosts
// no control.
const DialogResource mainDialog{402,
                                {.caption = u"Hosting",
                                 .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                 .cx = 240,
                                 .cy = 140,
                                 .items = {
                                     {.id = listId,
                                      .className = uitest::testControlClassName(),
                                      .style = WS_TABSTOP,
                                      .x = 4,
                                      .y = 4,
                                      .cx = 150,
                                      .cy = 80,
                                      .creationData = uitest::listInitialData},
                                     {.id = comboId,
                                      .className = uitest::testControlClassName(),
                                      .hidden = true,
                                      .x = 160,
                                      .y = 4,
                                      .cx = 70,
                                      .cy = 12},
                                     {.id = buttonId,
                                      .className = uitest::testControlClassName(),
                                      .hidden = true,
                                      .x = 160,
                                      .y = 20,
                                      .cx = 70,
                                      .cy = 12},
                                     {.id = IDOK,
                                      .className = u"Button",
                                      .text = u"OK",
                                      .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
                                      .x = 180,
                                      .y = 120,
                                      .cx = 50,
                                      .cy = 14},
                                 }}};

// A wrapper of the test control as the programs write theirs: a CWnd adding no fields, whose
// calls go through InvokeHelper.
class CTestList : public CWnd {
public:
    // VT_EMPTY goes with a null result pointer, and null params mean a call without arguments.
    void Refresh() { InvokeHelper(1, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr); }
    SHORT GetShort()
    {
        SHORT result = 0;
        // The type code says how much is written through the pointer, so VT_I2 needs a SHORT
        // behind it and VT_I4 in GetLong a LONG.
        InvokeHelper(2, DISPATCH_PROPERTYGET, VT_I2, &result, nullptr);
        return result;
    }
    void SetShort(SHORT value)
    {
        // The VTS_ macros are string literals with one type code per argument; the literal's
        // closing zero ends the list.
        static const BYTE params[] = VTS_I2;
        // The value travels as a variadic argument, where a SHORT is widened to int. The callee
        // has only the code in params to tell it what to read back.
        InvokeHelper(2, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, value);
    }
    LONG GetLong()
    {
        LONG result = 0;
        InvokeHelper(3, DISPATCH_PROPERTYGET, VT_I4, &result, nullptr);
        return result;
    }
    void SetLong(LONG value)
    {
        static const BYTE params[] = VTS_I4;
        InvokeHelper(3, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, value);
    }
    CString GetText()
    {
        CString result;
        // For VT_BSTR the result pointer is to a CString, not to a BSTR, so the text arrives in
        // the build's form and there is no string to free.
        InvokeHelper(4, DISPATCH_PROPERTYGET, VT_BSTR, &result, nullptr);
        return result;
    }
    void SetText(LPCTSTR value)
    {
        static const BYTE params[] = VTS_BSTR;
        // VTS_BSTR takes the build's own text pointer; turning it into a BSTR is left to
        // InvokeHelper.
        InvokeHelper(4, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, value);
    }
    LONG SetAgent(IUnknown* agent)
    {
        static const BYTE params[] = VTS_UNKNOWN;
        LONG result = 0;
        InvokeHelper(5, DISPATCH_METHOD, VT_I4, &result, params, agent);
        return result;
    }
    void GetPair(LONG* first, LONG* second)
    {
        // Adjacent literals join into one list of two codes. The VTS_P codes pass the caller's
        // pointers on, so the control writes straight into first and second.
        static const BYTE params[] = VTS_PI4 VTS_PI4;
        InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY, nullptr, params, first, second);
    }
    void Increment(SHORT* value)
    {
        static const BYTE params[] = VTS_PI2;
        // By reference in both directions: the control reads the old value and stores the new one
        // in the same place.
        InvokeHelper(7, DISPATCH_METHOD, VT_EMPTY, nullptr, params, value);
    }
    void Exclaim(BSTR* text)
    {
        static const BYTE params[] = VTS_PBSTR;
        // Here the argument is a real BSTR and not the build's text. The control may put another
        // string in its place, so the caller frees what it finds there afterwards.
        InvokeHelper(8, DISPATCH_METHOD, VT_EMPTY, nullptr, params, text);
    }
    void GetAgent(IUnknown** agent)
    {
        static const BYTE params[] = VTS_PUNKNOWN;
        InvokeHelper(9, DISPATCH_METHOD, VT_EMPTY, nullptr, params, agent);
    }
    CString Join(SHORT a, LONG b, LPCTSTR c)
    {
        static const BYTE params[] = VTS_I2 VTS_I4 VTS_BSTR;
        CString result;
        // The dispatch interface stores arguments last first, so the helper has to turn them
        // round. The test's -7, 123456 and "end" come back as "-7,123456,end", which would show a
        // swap at once.
        InvokeHelper(10, DISPATCH_METHOD, VT_BSTR, &result, params, a, b, c);
        return result;
    }
    void Fire(LPCTSTR text)
    {
        static const BYTE params[] = VTS_BSTR;
        // Makes the control fire its event with this text, so the dialog's handler runs before
        // this call has returned.
        InvokeHelper(13, DISPATCH_METHOD, VT_EMPTY, nullptr, params, text);
    }
    // Reaches members that have no wrapper of their own, the failing ones above all: 11 raises an
    // exception with a text, 12 fails plainly and 99 does not exist.
    void Call(DISPID id) { InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr); }
};

// Records what its controls report. The handlers append to events with a prefix for the control,
// so one list shows both which handler ran and in what order.
class CHostingDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
public:
    CHostingDlg() : CDialog(402) {}

    // The button control is left out on purpose of the tests: its events still arrive, because the
    // sink map goes by control id and needs no bound CWnd.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, listId, m_list);
        DDX_Control(dx, comboId, m_combo);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Taken after the base call, which binds the controls, and kept in a field so that the
        // test can tell what had been loaded at this moment and not merely later.
        loadedAtInit = testControlLog().loaded;
        return TRUE;
    }

    void OnServerSelectedCombo(LPCTSTR name) { events.push_back(CString(_T("combo:")) + name); }
    void OnServerSelectedButton(LPCTSTR name)
    {
        events.push_back(CString(_T("button:")) + name);
        // The event is recorded before the call that throws, so the test can see that the handler
        // was reached although the exception leaves it early.
        if (failInHandler) {
            m_list.Call(11);
        }
    }
    // Returns BOOL where the other two handlers return nothing, so the map has to cope with both
    // forms. The FALSE does not bring the event in a second time: the test expects a single
    // "list:x".
    BOOL OnListEvent(LPCTSTR name)
    {
        events.push_back(CString(_T("list:")) + name);
        return FALSE;
    }

    // WM_APP: the button control fires its event.
    LRESULT OnFireButton(WPARAM, LPARAM)
    {
        // The :: picks the Windows function, which gives the HWND needed here; the member of the
        // same name returns a CWnd.
        uitest::testControlOf(::GetDlgItem(m_hWnd, buttonId))->fire(u"PC-1");
        return 0;
    }

    CTestList m_list;
    CTestList m_combo;
    std::vector<BYTE> loadedAtInit;
    std::vector<CString> events;
    bool failInHandler = false;
};

// In the sink map an entry matches by control id and event id together. The three controls fire
// the same event 1, so the control id alone separates them, and VTS_BSTR must fit the handler's
// LPCTSTR parameter.
BEGIN_MESSAGE_MAP(CHostingDlg, CDialog)
ON_MESSAGE(WM_APP, OnFireButton)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CHostingDlg, CDialog)
ON_EVENT(CHostingDlg, comboId, 1, OnServerSelectedCombo, VTS_BSTR)
ON_EVENT(CHostingDlg, buttonId, 1, OnServerSelectedButton, VTS_BSTR)
ON_EVENT(CHostingDlg, listId, 1, OnListEvent, VTS_BSTR)
END_EVENTSINK_MAP()

TEST(MfcControlHost, ADialogMakesItsControlsByClassIdInTheirSlotsWithTheirInitialData)
{
    // Must exist before Create, which makes the controls by this class. Declared ahead of the
    // dialog, it is also destroyed after it.
    uitest::TestControlClass testClass;
    CHostingDlg dialog;
    ASSERT_TRUE(dialog.Create(402));
    EXPECT_EQ(dialog.loadedAtInit, uitest::listInitialData); // before OnInitDialog, through IPersistStreamInit::Load
    // One for the list, the combo and the button slots; the OK button is an ordinary window and
    // does not count.
    EXPECT_EQ(testControlLog().created, 3);
    EXPECT_EQ(testControlLog().initNew, 2); // the slots without data
    EXPECT_EQ(dialog.m_list.m_hWnd, ::GetDlgItem(dialog.m_hWnd, listId));
    EXPECT_EQ(platform::ui::className(dialog.m_list.m_hWnd), uitest::TestControl::windowClass);
    EXPECT_EQ(dialog.m_list.GetDlgCtrlID(), listId);
    EXPECT_NE(dialog.m_list.GetControlUnknown(), nullptr);
    // An ordinary window has no control behind it, so the answer is null and not an error.
    EXPECT_EQ(dialog.GetDlgItem(IDOK)->GetControlUnknown(), nullptr);
    dialog.DestroyWindow();
    // Destroying the window already lets go of the controls, though the dialog object and its
    // members live on to the end of the test.
    EXPECT_EQ(testControlLog().alive, 0);
    EXPECT_EQ(dialog.m_list.m_hWnd, nullptr);
}

TEST(MfcControlHost, EveryArgumentAndResultTypeCrossesInvokeHelper)
{
    uitest::TestControlClass testClass;
    CHostingDlg dialog;
    ASSERT_TRUE(dialog.Create(402));
    CTestList& list = dialog.m_list;

    // Negative and beyond one byte, so a lost sign or a cut value would show. The long below does
    // the same for 32 bits, near the lower limit of -2147483648.
    list.SetShort(-12345);
    EXPECT_EQ(list.GetShort(), -12345);
    list.SetLong(-2000000000);
    EXPECT_EQ(list.GetLong(), -2000000000);
    // The build's text both ways, a character beyond ASCII included.
    list.SetText(_T("Gr\xFC\xDF Gott"));
    EXPECT_EQ(list.GetText(), _T("Gr\xFC\xDF Gott"));
    // An empty text has to replace the former one and not be taken for a missing argument.
    list.SetText(_T(""));
    EXPECT_EQ(list.GetText(), _T(""));

    list.Refresh();
    uitest::TestControlFactory agent;    // any object will do
    // Refresh ran once and gives the 1; the property calls before it do not count.
    EXPECT_EQ(list.SetAgent(&agent), 1); // the calls so far
    IUnknown* back = nullptr;
    list.GetAgent(&back);
    EXPECT_EQ(back, static_cast<IUnknown*>(&agent));
    // Null is a valid object argument: it crosses as a null pointer, and reading it back clears
    // the pointer left from the call above.
    list.SetAgent(nullptr);
    list.GetAgent(&back);
    EXPECT_EQ(back, nullptr);

    // Different results for the two places, 1 and 2, would show up swapped pointers.
    LONG first = 0;
    LONG second = 0;
    list.GetPair(&first, &second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    SHORT counter = 41;
    list.Increment(&counter);
    EXPECT_EQ(counter, 42);
    BSTR text = SysAllocString(u"Hello");
    list.Exclaim(&text);
    EXPECT_EQ(std::u16string(text), u"Hello!");
    // Frees the string that came back, "Hello!", since text no longer stands for the one allocated
    // above.
    SysFreeString(text);

    // Several arguments arrive in the order written.
    EXPECT_EQ(list.Join(-7, 123456, _T("end")), _T("-7,123456,end"));
    dialog.DestroyWindow();
}

TEST(MfcControlHost, AFailedCallRaisesTheDispatchExceptionWithItsResult)
{
    uitest::TestControlClass testClass;
    CHostingDlg dialog;
    ASSERT_TRUE(dialog.Create(402));
    // An empty text means that the wording is left open and just some message has to be there.
    struct Case {
        const char* what;
        std::function<void()> call;
        HRESULT result;
        CString text;
    };
    const Case cases[] = {
        {"the control's exception", [&] { dialog.m_list.Call(11); }, E_ACCESSDENIED,
         CString(_T("The list is not ready."))},
        {"a plain failure", [&] { dialog.m_list.Call(12); }, E_FAIL, CString(_T("Unspecified error"))},
        {"an unknown member", [&] { dialog.m_list.Call(99); }, DISP_E_MEMBERNOTFOUND, CString()},
        {"a wrong argument type",
         [&] {
             // Member 2 is the SHORT property, so a text does not fit it and the control's refusal
             // has to come back as the exception.
             static const BYTE params[] = VTS_BSTR;
             dialog.m_list.InvokeHelper(2, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, _T("text"));
         },
         DISP_E_TYPEMISMATCH, CString()},
        {"a result of another type",
         [&] {
             // The property yields a VT_I2 while the caller asks for VT_I4. The mismatch is raised
             // as an error instead of being written into a variable of another size.
             LONG wrong = 0;
             dialog.m_list.InvokeHelper(2, DISPATCH_PROPERTYGET, VT_I4, &wrong, nullptr);
         },
         DISP_E_TYPEMISMATCH, CString()},
        {"an unknown argument code",
         [&] {
             // A code outside the known ones, followed by the zero that ends the list. The
             // argument cannot be read without knowing its type.
             static const BYTE params[] = {0x7F, 0};
             dialog.m_list.InvokeHelper(1, DISPATCH_METHOD, VT_EMPTY, nullptr, params, 0);
         },
         DISP_E_BADVARTYPE, CString()},
        {"a window that hosts no control",
         [&] { dialog.GetDlgItem(IDOK)->InvokeHelper(1, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr); }, E_NOINTERFACE,
         CString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the try so that the checks can follow the catch. It stays null if the
        // call returns normally, and the ASSERT below then reports the case by its name.
        COleDispatchException* raised = nullptr;
        try {
            c.call();
        } catch (COleDispatchException* e) {
            raised = e;
        }
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->m_scError, c.result);
        TCHAR text[256];
        EXPECT_TRUE(raised->GetErrorMessage(text, 256));
        if (!c.text.IsEmpty()) {
            EXPECT_EQ(CString(text), c.text);
        } else {
            EXPECT_GT(CString(text).GetLength(), 0);
        }
        // Framework exceptions are thrown as pointers, and whoever catches one has to dispose of
        // it through Delete, not with the delete operator.
        raised->Delete();
    }
    dialog.DestroyWindow();
}

TEST(MfcControlHost, EventsReachTheHandlerOfTheirControlId)
{
    uitest::TestControlClass testClass;
    CHostingDlg dialog;
    ASSERT_TRUE(dialog.Create(402));
    HWND button = ::GetDlgItem(dialog.m_hWnd, buttonId);
    EXPECT_EQ(uitest::testControlOf(button)->fire(u"PC-0042"), S_OK);
    dialog.m_combo.Fire(_T("M\xE4rz")); // fired while the combo's own call runs
    // Follows the combo's event, so the list of events also proves the order: button, combo, list.
    dialog.m_list.Fire(_T("x"));
    EXPECT_EQ(dialog.events, (std::vector<CString>{CString(_T("button:PC-0042")), CString(_T("combo:M\xE4rz")),
                                                   CString(_T("list:x"))}));

    // An event whose arguments do not fit the handler is left alone.
    dialog.events.clear();
    // The entry for this control and event expects a text. A number is not converted to one: the
    // handler is not called and the message returns 0.
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 5;
    // One argument and no named ones, laid out as a control would pass them.
    DISPPARAMS params{&number, nullptr, 1, 0};
    platform::ui::ControlEvent event{button, buttonId, 1, &params};
    EXPECT_EQ(dialog.SendMessage(platform::ui::controlEventMessage, buttonId, reinterpret_cast<LPARAM>(&event)), 0);
    EXPECT_TRUE(dialog.events.empty());
    dialog.DestroyWindow();
}

TEST(MfcControlHost, AFailedCallInAnEventHandlerIsReportedAndTheDialogGoesOn)
{
    uitest::TestControlClass testClass;
    CHostingDlg dialog;
    dialog.failInHandler = true;
    // The script and the expected box must be in place before DoModal, which does not return until
    // the dialog has ended.
    auto user = uitest::strictUser();
    // Posted and not sent, so the event is fired from the dialog's own message loop, where the
    // exception from the handler has to be caught. The second step then sees the one recorded
    // event, and Escape still works, so the loop survived.
    user->expectDialog({ScriptedUser::look([](HWND window) { PostMessageW(window, WM_APP, 0, 0); }),
                        ScriptedUser::look([&](HWND) { EXPECT_EQ(dialog.events.size(), 1u); }),
                        ScriptedUser::pressEscape()},
                       u"Hosting");
    user->expectMessageBox(IDOK, u"The list is not ready.");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(MfcControlHost, CreateControlMakesAControlAtRunTime)
{
    uitest::TestControlClass testClass;
    // A plain CDialog on the same template: the three controls of its slots are made although no
    // member is bound to them.
    CDialog parent;
    ASSERT_TRUE(parent.Create(402));
    CTestList made;
    // Left, top, right and bottom, so the control is 50 wide and 30 high.
    RECT rect{10, 10, 60, 40};
    ASSERT_TRUE(
        made.CreateControl(uitest::CLSID_TestControl, _T("Runtime"), WS_VISIBLE | WS_TABSTOP, rect, &parent, 77));
    EXPECT_EQ(made.GetDlgCtrlID(), 77);
    // Compares addresses: the parent found through the window is the very CDialog object above,
    // not a temporary one.
    EXPECT_EQ(made.GetParent(), &parent);
    EXPECT_TRUE(made.GetStyle() & WS_VISIBLE);
    made.SetLong(9);
    EXPECT_EQ(made.GetLong(), 9);
    // The list loads its data instead, so it is missing from this count.
    EXPECT_EQ(testControlLog().initNew, 3); // two slots of the template and this one

    // The class by its braced text; no second binding of one object; no persistence file.
    CTestList byText;
    std::u16string clsid = uitest::testControlClassName();
    CString clsidText(afx::fromWide(clsid));
    EXPECT_TRUE(byText.CreateControl(clsidText, nullptr, 0, rect, &parent, 78));
    // byText is already bound to the control with id 78, so a second creation through the same
    // object is refused.
    EXPECT_FALSE(byText.CreateControl(clsidText, nullptr, 0, rect, &parent, 79));
    CTestList unknown;
    EXPECT_FALSE(unknown.CreateControl(_T("No.Such.Control"), nullptr, 0, rect, &parent, 80));
    // The class is valid here; the last argument, TRUE, is what makes it fail.
    EXPECT_FALSE(unknown.CreateControl(uitest::CLSID_TestControl, nullptr, 0, rect, &parent, 81, nullptr, TRUE));
    EXPECT_EQ(unknown.m_hWnd, nullptr);
    parent.DestroyWindow();
    // Covers the controls made at run time too: as children of the dialog they go with it.
    EXPECT_EQ(testControlLog().alive, 0);
}

} // namespace ControlHostTest_test
