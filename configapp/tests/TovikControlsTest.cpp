// The wrappers of the outside controls: each method's dispatch id, kind, argument types and
// values as the control receives them, and what the wrapper makes of the control's answer;
// their creation by class id, at run time and from a template; and the main dialog's two
// selectors' events through an event sink map. A recording control stands in for every
// control, served under the wrappers' class ids.
#include "TovikControls.h"

#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

#include "win32/text/Utf8.h"

#include <cstdio>
#include <functional>

namespace TovikControlsTest_test {

using platform::ui::ScriptedUser;

// One entry for each wrapper that WrapperTest holds. SetUp serves a recording control under each
// of these ids, so a wrapper whose id is absent here could not be created.
const CLSID* const wrapperClasses[] = {&CLSID_TovikClientList, &CLSID_TovikPhoneList,   &CLSID_TovikPortConfigCtrl,
                                       &CLSID_TovikObjectList, &CLSID_TovikServerCombo, &CLSID_TovikServerButton,
                                       &CLSID_ViewActiveLogs};

// "<kind> <id> (<arguments>)", each argument as its type and value; text beyond ASCII as <U+hhhh>.
std::string describe(DISPID id, WORD flags, const DISPPARAMS* params, IUnknown* object)
{
    // Put is tested before get, and a call with neither flag reads as a method.
    std::string text = (flags & DISPATCH_PROPERTYPUT) ? "put" : (flags & DISPATCH_PROPERTYGET) ? "get" : "method";
    text += " " + std::to_string(id) + " (";
    for (UINT i = 0; params && i < params->cArgs; ++i) {
        // A dispatch call stores its arguments last first, so counting down from the end restores
        // the declared order: with two arguments, i = 0 reads rgvarg[1] and i = 1 reads rgvarg[0].
        const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
        text += i ? ", " : "";
        switch (v.vt) {
        case VT_I4: text += "i4 " + std::to_string(v.lVal); break;
        case VT_UNKNOWN:
            // Pointers are compared by identity: null, the object the caller expects, or some
            // other one, which shows as a question mark and fails the comparison.
            text += v.punkVal == nullptr ? "unknown null" : v.punkVal == object ? "unknown object" : "unknown ?";
            break;
        case VT_BSTR:
            text += "bstr \"";
            // The length comes from the BSTR itself, so a zero character inside the text would not
            // cut it short, and a null BSTR gives an empty string.
            for (UINT c = 0; c < SysStringLen(v.bstrVal); ++c) {
                char16_t ch = v.bstrVal[c];
                char hex[16];
                std::snprintf(hex, sizeof hex, "<U+%04X>", static_cast<unsigned>(ch));
                // Keeps the log in plain ASCII: the letter c stays as it is, while the character
                // 0xE9 becomes <U+00E9>.
                text += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : std::string(hex);
            }
            text += "\"";
            break;
        case VT_I4 | VT_BYREF: text += "pi4"; break;
        case VT_UNKNOWN | VT_BYREF: text += "punknown"; break;
        // An unexpected type is logged by its number, so a failed comparison shows what the
        // wrapper really sent.
        default: text += "vt " + std::to_string(v.vt); break;
        }
    }
    // A property put passes its new value as an argument named DISPID_PROPERTYPUT. The mark goes
    // inside the parentheses, as in "put 5 (i4 0; named put)", so a put without that name fails
    // its row.
    if (params && params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT) {
        text += "; named put";
    }
    return text + ")";
}

// A counted object to hand to the controls.
class Thing final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Only IUnknown is answered; for any other interface the caller gets null and
        // E_NOINTERFACE, and the count stays unchanged.
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count; }
    // Reaching zero deletes nothing, because the object is a member of the fixture. The count
    // starts at 1 for the fixture itself, so any other value at the end means unbalanced
    // references.
    ULONG Release() override { return --count; }
    ULONG count = 1;
};

// Every wrapper of the program, made at run time as children of one dialog, and what their
// controls received.
class WrapperTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The classes must be served before the Create calls below, which look the controls up by
        // class id.
        for (const CLSID* clsid : wrapperClasses) {
            classes.push_back(std::make_unique<uitest::TestControlClass>(*clsid));
        }
        uitest::testControlLog().invoke = [this](DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
            return record(id, flags, params, result);
        };
        ASSERT_TRUE(host.Create(702));
        RECT rect{0, 0, 100, 40};
        ASSERT_TRUE(clients.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1008));
        // This uses the overload without a class name. The run-time creation test makes another
        // phone list through the overload with one, so both are covered.
        ASSERT_TRUE(phones.Create(nullptr, WS_CHILD, rect, &host, 1020, nullptr));
        ASSERT_TRUE(ports.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1017));
        ASSERT_TRUE(objects.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1030));
        ASSERT_TRUE(combo.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1021));
        ASSERT_TRUE(button.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1022));
        ASSERT_TRUE(logs.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1040));
    }
    void TearDown() override
    {
        // The controls go while the recorder is still in place. The recorder captures this
        // fixture, so it must be cleared before the fixture is destroyed.
        host.DestroyWindow();
        uitest::testControlLog().invoke = nullptr;
        // With the controls gone, only the fixture's own reference may be left. A higher count
        // means that a wrapper or control kept one, a lower count that one was released twice.
        EXPECT_EQ(thing.count, 1u);
    }

    // Plays the control's side of a call: logs it, fills the arguments passed by reference,
    // remembers a string argument, and answers with the type and number the current table row has
    // set.
    HRESULT record(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result)
    {
        calls.push_back(describe(id, flags, params, &thing));
        for (UINT i = 0; params && i < params->cArgs; ++i) {
            VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
            // The value depends on the argument's position, so the first pointer gets 41 and the
            // second 42. A wrapper that swapped them would give "42,41".
            if (v.vt == (VT_I4 | VT_BYREF)) {
                *v.plVal = static_cast<LONG>(41 + i);
            } else if (v.vt == (VT_UNKNOWN | VT_BYREF)) {
                *v.ppunkVal = &thing;
                // An object returned through a pointer argument brings a reference for the
                // receiver; handedBack releases it.
                thing.AddRef();
            } else if (v.vt == VT_BSTR) {
                // The text is copied because the BSTR belongs to the caller and may be freed after
                // the call. A null BSTR is kept as an empty string.
                kept.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            }
        }
        if (result) {
            VariantInit(result);
            result->vt = answerType;
            if (answerType == VT_BSTR) {
                // The caller gets a newly allocated string of its own, so the kept text stays
                // available for later calls.
                result->bstrVal = SysAllocStringLen(kept.data(), static_cast<UINT>(kept.size()));
            } else {
                // The members of a VARIANT's value share storage, so this also sets the status
                // code when the type is VT_ERROR, as in the rows for the logs control.
                result->lVal = answerNumber;
            }
        }
        return S_OK;
    }

    // A class id is served while its entry here exists. One test clears the list to see creation
    // fail.
    std::vector<std::unique_ptr<uitest::TestControlClass>> classes;
    std::vector<std::string> calls;
    VARTYPE answerType = VT_EMPTY;
    LONG answerNumber = 0;
    // The last string argument received. It survives from one table row to the next, which lets
    // the row "combo get 1" read back what "combo put 1" wrote.
    std::u16string kept;
    // Declared before the dialog and the wrappers, so it is destroyed after them and outlives any
    // reference they hold.
    Thing thing;
    CDialog host{702};
    CTovikClientList clients;
    CTovikPhoneList phones;
    CTovikPortConfigCtrl ports;
    CTovikObjectList objects;
    CTovikServerCombo combo;
    CTovikServerButton button;
    CViewActiveLogs logs;
};

// The template has no items, because SetUp creates every control itself with Create.
const platform::ui::DialogResource wrapperHost{
    702, {.caption = u"Wrappers", .style = WS_POPUP | WS_CAPTION, .cx = 300, .cy = 200, .items = {}}};

std::string number(LONG value)
{
    return std::to_string(value);
}

TEST_F(WrapperTest, EachMethodCallsItsDispatchIdWithItsTypes)
{
    // A row pairs a wrapper call with the one log entry it must cause. The answer type and number
    // are what the control returns, and the last field is the wrapper's result as text; the
    // defaults fit a method that returns nothing.
    struct Row {
        const char* name;
        std::function<std::string(WrapperTest&)> call; // what the wrapper answered
        std::string received;
        VARTYPE answerType = VT_EMPTY;
        LONG answerNumber = 0;
        std::string answered = "";
    };
    // Adapts a method without a result: the empty string it returns matches the default expected
    // answer.
    auto none = [](std::function<void(WrapperTest&)> call) {
        return [call](WrapperTest& t) {
            call(t);
            return std::string();
        };
    };
    // Which object a pointer argument brought back.
    auto handedBack = [](std::function<void(WrapperTest&, IUnknown**)> call) {
        // Adapts a method that returns an object through a pointer. The reference added by record
        // is released here, otherwise the count check in TearDown would fail. A pointer left null
        // reads as "other".
        return [call](WrapperTest& t) {
            IUnknown* object = nullptr;
            call(t, &object);
            std::string got = object == &t.thing ? "object" : "other";
            if (object) {
                object->Release();
            }
            return got;
        };
    };
    // Order matters for the combo, whose get returns the string put just before it. In the logs
    // rows a status such as E_FAIL is the method's return value, with no exception raised; an
    // exception comes only when the dispatch call itself fails.
    const Row rows[] = {
        {"clients 1", none([](WrapperTest& t) { t.clients.Initialize(); }), "method 1 ()"},
        {"clients 2", none([](WrapperTest& t) { t.clients.Uninitialize(); }), "method 2 ()"},
        {"clients 3 agent", none([](WrapperTest& t) { t.clients.SetAgent(&t.thing); }), "method 3 (unknown object)"},
        {"clients 3 null", none([](WrapperTest& t) { t.clients.SetAgent(nullptr); }), "method 3 (unknown null)"},
        {"clients 4", none([](WrapperTest& t) { t.clients.SetObject(&t.thing); }), "method 4 (unknown object)"},
        {"clients 5", none([](WrapperTest& t) { t.clients.HandleNotify(); }), "method 5 ()"},
        {"clients 6", none([](WrapperTest& t) { t.clients.Refresh(); }), "method 6 ()"},
        {"phones 1", none([](WrapperTest& t) { t.phones.Initialize(); }), "method 1 ()"},
        {"phones 2", none([](WrapperTest& t) { t.phones.Uninitialize(); }), "method 2 ()"},
        {"phones 3", none([](WrapperTest& t) { t.phones.SetAgent(&t.thing); }), "method 3 (unknown object)"},
        {"phones 4",
         [](WrapperTest& t) {
             // Both start at zero, so a pointer that the wrapper failed to pass on would show as 0
             // instead of 41 or 42.
             LONG first = 0;
             LONG second = 0;
             t.phones.GetSelection(&first, &second);
             return number(first) + "," + number(second);
         },
         "method 4 (pi4, pi4)", VT_EMPTY, 0, "41,42"},
        {"phones get 5", [](WrapperTest& t) { return number(t.phones.GetShowPortId()); }, "get 5 ()", VT_I4, 1, "1"},
        {"phones put 5", none([](WrapperTest& t) { t.phones.SetShowPortId(0); }), "put 5 (i4 0; named put)"},
        {"phones get 6", [](WrapperTest& t) { return number(t.phones.GetShowPortLabel()); }, "get 6 ()", VT_I4, 1, "1"},
        {"phones put 6", none([](WrapperTest& t) { t.phones.SetShowPortLabel(1); }), "put 6 (i4 1; named put)"},
        {"phones get 7", [](WrapperTest& t) { return number(t.phones.GetShowStatus()); }, "get 7 ()", VT_I4, 0, "0"},
        {"phones put 7", none([](WrapperTest& t) { t.phones.SetShowStatus(1); }), "put 7 (i4 1; named put)"},
        {"phones get 8", [](WrapperTest& t) { return number(t.phones.GetShowMode()); }, "get 8 ()", VT_I4, 1, "1"},
        {"phones put 8", none([](WrapperTest& t) { t.phones.SetShowMode(0); }), "put 8 (i4 0; named put)"},
        {"phones get 9", [](WrapperTest& t) { return number(t.phones.GetShowEsn()); }, "get 9 ()", VT_I4, 0, "0"},
        {"phones put 9", none([](WrapperTest& t) { t.phones.SetShowEsn(1); }), "put 9 (i4 1; named put)"},
        {"phones get 10", [](WrapperTest& t) { return number(t.phones.GetShowModel()); }, "get 10 ()", VT_I4, 1, "1"},
        {"phones put 10", none([](WrapperTest& t) { t.phones.SetShowModel(-1); }), "put 10 (i4 -1; named put)"},
        {"phones 11", handedBack([](WrapperTest& t, IUnknown** phone) { t.phones.GetSelectedPhone(phone); }),
         "method 11 (punknown)", VT_EMPTY, 0, "object"},
        {"phones 12", none([](WrapperTest& t) { t.phones.SelectPhone(nullptr); }), "method 12 (unknown null)"},
        {"phones 13", none([](WrapperTest& t) { t.phones.HandleNotify(); }), "method 13 ()"},
        {"phones 14", none([](WrapperTest& t) { t.phones.Refresh(); }), "method 14 ()"},
        {"phones 15", [](WrapperTest& t) { return number(t.phones.GetCount()); }, "method 15 ()", VT_I4, 3, "3"},
        {"ports 1", none([](WrapperTest& t) { t.ports.Initialize(); }), "method 1 ()"},
        {"ports 2", none([](WrapperTest& t) { t.ports.Uninitialize(); }), "method 2 ()"},
        {"ports 3", none([](WrapperTest& t) { t.ports.SetServer(&t.thing); }), "method 3 (unknown object)"},
        {"ports 3 null", none([](WrapperTest& t) { t.ports.SetServer(nullptr); }), "method 3 (unknown null)"},
        {"ports 4", none([](WrapperTest& t) { t.ports.Refresh(); }), "method 4 ()"},
        {"objects 1", none([](WrapperTest& t) { t.objects.Initialize(); }), "method 1 ()"},
        {"objects 2", none([](WrapperTest& t) { t.objects.Uninitialize(); }), "method 2 ()"},
        {"objects 3", none([](WrapperTest& t) { t.objects.SetAgent(&t.thing); }), "method 3 (unknown object)"},
        {"objects 4", none([](WrapperTest& t) { t.objects.SetObject(nullptr); }), "method 4 (unknown null)"},
        {"objects 5", handedBack([](WrapperTest& t, IUnknown** object) { t.objects.GetSelectedObject(object); }),
         "method 5 (punknown)", VT_EMPTY, 0, "object"},
        {"objects 6", none([](WrapperTest& t) { t.objects.Refresh(); }), "method 6 ()"},
        {"objects 7", none([](WrapperTest& t) { t.objects.HandleNotify(); }), "method 7 ()"},
        {"combo put 1", none([](WrapperTest& t) { t.combo.SetServerName(_T("caf\xE9-pc")); }),
         "put 1 (bstr \"caf<U+00E9>-pc\"; named put)"},
        {"combo get 1", [](WrapperTest& t) { return std::string(t.combo.GetServerName().str()); }, "get 1 ()", VT_BSTR,
         0, "caf\xE9-pc"},
        {"combo get 2", [](WrapperTest& t) { return number(t.combo.GetHeight()); }, "get 2 ()", VT_I4, 24, "24"},
        {"logs 1", [](WrapperTest& t) { return number(t.logs.SetAgent(&t.thing)); }, "method 1 (unknown object)",
         VT_ERROR, E_FAIL, number(E_FAIL)},
        {"logs 2", [](WrapperTest& t) { return number(t.logs.Start()); }, "method 2 ()", VT_ERROR, S_OK, "0"},
        {"logs 3", [](WrapperTest& t) { return number(t.logs.Stop()); }, "method 3 ()", VT_ERROR, S_FALSE, "1"},
        {"logs about", none([](WrapperTest& t) { t.logs.AboutBox(); }), "method -552 ()"},
    };
    for (const Row& row : rows) {
        // Emptied for each row, so that the comparison below also proves that the wrapper made
        // exactly one call.
        calls.clear();
        answerType = row.answerType;
        answerNumber = row.answerNumber;
        EXPECT_EQ(row.call(*this), row.answered) << row.name;
        EXPECT_EQ(calls, std::vector<std::string>{row.received}) << row.name;
    }
}

TEST_F(WrapperTest, WrappersAreMadeByClassAtRunTimeAndAddNoFields)
{
    // Checked at compile time: a data member added to any wrapper would make it larger than CWnd
    // and stop the build.
    static_assert(sizeof(CTovikClientList) == sizeof(CWnd) && sizeof(CTovikPhoneList) == sizeof(CWnd) &&
                  sizeof(CTovikPortConfigCtrl) == sizeof(CWnd) && sizeof(CTovikObjectList) == sizeof(CWnd) &&
                  sizeof(CTovikServerCombo) == sizeof(CWnd) && sizeof(CTovikServerButton) == sizeof(CWnd) &&
                  sizeof(CViewActiveLogs) == sizeof(CWnd));
    // One control for each of the seven wrappers created in SetUp.
    EXPECT_EQ(uitest::testControlLog().created, 7);
    EXPECT_EQ(clients.GetDlgCtrlID(), 1008);
    EXPECT_NE(clients.GetControlUnknown(), nullptr);

    // Made through its run-time class and held as a plain CObject; the cast then proves that the
    // object really is a phone list.
    std::unique_ptr<CObject> made(RUNTIME_CLASS(CTovikPhoneList)->CreateObject());
    auto* list = dynamic_cast<CTovikPhoneList*>(made.get());
    ASSERT_NE(list, nullptr);
    RECT rect{0, 0, 50, 20};
    ASSERT_TRUE(list->Create(nullptr, nullptr, WS_CHILD, rect, &host, 1050));
    EXPECT_EQ(uitest::testControlLog().created, 8);
    calls.clear();
    // Refresh has id 14 in the phone list but 6 in the client and object lists, so the logged id
    // also shows which wrapper was made.
    list->Refresh();
    EXPECT_EQ(calls, std::vector<std::string>{"method 14 ()"});
    // The window goes first, while the wrapper owned by the unique pointer still exists.
    list->DestroyWindow();

    // A class nobody serves makes nothing.
    classes.clear();
    CTovikClientList unserved;
    EXPECT_FALSE(unserved.Create(nullptr, nullptr, WS_CHILD, rect, &host, 1051));
    EXPECT_EQ(unserved.m_hWnd, nullptr);
}

TEST_F(WrapperTest, AFailedCallRaisesTheDispatchException)
{
    // Replaces the fixture's recorder for this test, so nothing is logged; TearDown clears it like
    // the other one.
    uitest::testControlLog().invoke = [](DISPID, WORD, DISPPARAMS*, VARIANT*) { return DISP_E_MEMBERNOTFOUND; };
    COleDispatchException* raised = nullptr;
    try {
        phones.GetCount();
    } catch (COleDispatchException* e) {
        // The exception is thrown by pointer and remains valid after the handler, so it can be
        // examined below and must be released with Delete.
        raised = e;
    }
    // Stops the test here if nothing was thrown, since the lines below dereference the pointer.
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->m_scError, DISP_E_MEMBERNOTFOUND);
    raised->Delete();
}

// The main dialog's selectors as its template hosts them: the button's event puts the name into
// the combo.
constexpr int comboId = 1021;
constexpr int buttonId = 1022;

// The items name their window classes by class id, so creating the dialog creates both controls
// and no Create call is needed for them.
const platform::ui::DialogResource selectorDialog{
    703,
    {.caption = u"Selectors",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
     .cx = 200,
     .cy = 100,
     .items = {
         {.id = comboId,
          .className = uitest::testControlClassName(CLSID_TovikServerCombo),
          .hidden = true,
          .x = 4,
          .y = 4,
          .cx = 80,
          .cy = 12},
         {.id = buttonId,
          .className = uitest::testControlClassName(CLSID_TovikServerButton),
          .hidden = true,
          .x = 4,
          .y = 20,
          .cx = 80,
          .cy = 12},
     }}};

// Shows the whole path of a selection: the button fires its event, the sink map calls
// OnServerButton, and that sends the name to the combo as a property put. The combo has a wrapper
// member, while the button is reached only through its window.
class CSelectorDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
public:
    CSelectorDlg() : CDialog(703) {}
    // Attaches the wrapper to the control that the template made, which must happen before an
    // event handler uses m_combo.
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, comboId, m_combo); }
    void OnServerButton(LPCTSTR name)
    {
        // Recorded on both sides of the combo call: if SetServerName throws, the list holds the
        // name without "after", which shows where the handler ended.
        chosen.push_back(name);
        m_combo.SetServerName(name);
        chosen.push_back(_T("after"));
    }
    // WM_APP: the button control fires its event.
    LRESULT OnPress(WPARAM, LPARAM)
    {
        // Firing from a message handler lets a test trigger the event with a posted WM_APP while
        // the dialog runs modally.
        uitest::testControlOf(::GetDlgItem(m_hWnd, buttonId))->fire(u"pc-1");
        return 0;
    }
    CTovikServerCombo m_combo;
    std::vector<CString> chosen;
};

BEGIN_MESSAGE_MAP(CSelectorDlg, CDialog)
ON_MESSAGE(WM_APP, OnPress)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CSelectorDlg, CDialog)
ON_EVENT(CSelectorDlg, buttonId, 1, OnServerButton, VTS_BSTR)
END_EVENTSINK_MAP()

class SelectorTest : public ::testing::Test {
protected:
    SelectorTest()
    {
        // The flag is read at each call, so a test can set it after the fixture is built. No
        // object is passed to describe, as these tests expect strings only.
        uitest::testControlLog().invoke = [this](DISPID id, WORD flags, DISPPARAMS* params, VARIANT*) {
            calls.push_back(describe(id, flags, params, nullptr));
            return failing ? DISP_E_MEMBERNOTFOUND : S_OK;
        };
    }
    // The handler captures this fixture, so it is removed before the members it uses are
    // destroyed.
    ~SelectorTest() override { uitest::testControlLog().invoke = nullptr; }

    // Sends event `dispid` of control `id` with one string, as the host routes it.
    void send(CDialog& dialog, int id, DISPID dispid, const char16_t* text)
    {
        VARIANT argument;
        argument.vt = VT_BSTR;
        // This string and the event structure on the stack need to live only until SendMessage
        // returns, because it waits for the handler; VariantClear then frees the string.
        argument.bstrVal = SysAllocString(text);
        // One positional argument and no named ones.
        DISPPARAMS params{&argument, nullptr, 1, 0};
        platform::ui::ControlEvent event{::GetDlgItem(dialog.m_hWnd, id), id, dispid, &params};
        dialog.SendMessage(platform::ui::controlEventMessage, static_cast<WPARAM>(id),
                           reinterpret_cast<LPARAM>(&event));
        VariantClear(&argument);
    }

    uitest::TestControlClass comboClass{CLSID_TovikServerCombo};
    uitest::TestControlClass buttonClass{CLSID_TovikServerButton};
    std::vector<std::string> calls;
    bool failing = false;
};

TEST_F(SelectorTest, TheButtonsEventReachesItsHandlerWithTheName)
{
    CSelectorDlg dialog;
    ASSERT_TRUE(dialog.Create(703));
    HWND buttonWindow = ::GetDlgItem(dialog.m_hWnd, buttonId);
    ASSERT_TRUE(uitest::testControlOf(buttonWindow));
    // The accented letter is sent as UTF-16, reaches the handler as the single byte 0xE9 and
    // leaves for the combo as U+00E9 again, so both conversions are tested.
    EXPECT_EQ(uitest::testControlOf(buttonWindow)->fire(u"pc-caf\u00e9"), S_OK);
    EXPECT_EQ(dialog.chosen, (std::vector<CString>{_T("pc-caf\xE9"), _T("after")}));
    EXPECT_EQ(calls, std::vector<std::string>{"put 1 (bstr \"pc-caf<U+00E9>\"; named put)"});

    // The combo's event, and an event id the map does not name, reach no handler.
    dialog.chosen.clear();
    // The map names control 1022 with event 1. This call has the right event but the wrong
    // control, and the next one the right control but the wrong event, so both parts must match.
    send(dialog, comboId, 1, u"other");
    send(dialog, buttonId, 2, u"other");
    EXPECT_TRUE(dialog.chosen.empty());
    dialog.DestroyWindow();
}

TEST_F(SelectorTest, AFailedCallEndsTheHandlerWithTheErrorReportAndTheDialogGoesOn)
{
    failing = true;
    CSelectorDlg dialog;
    auto user = uitest::strictUser();
    // The message is posted, not sent, so the event is handled by the dialog's own message loop
    // after this step has returned. The next step finds the name without "after", because the
    // exception left the handler at the combo call.
    user->expectDialog({ScriptedUser::look([](HWND window) { PostMessageW(window, WM_APP, 0, 0); }),
                        ScriptedUser::look([&](HWND) { EXPECT_EQ(dialog.chosen, std::vector<CString>{_T("pc-1")}); }),
                        ScriptedUser::pressEscape()},
                       u"Selectors");
    // The error report is a message box, which the scripted user answers with OK.
    user->expectMessageBox(IDOK);
    // IDCANCEL comes from the Escape step, so the dialog was still taking input after the failed
    // call.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

} // namespace TovikControlsTest_test
