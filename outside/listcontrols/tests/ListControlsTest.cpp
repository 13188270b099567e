// The six controls made from a page's template without a server: each in its slot, the
// dispatch ids nobody calls answering DISP_E_MEMBERNOTFOUND, the phone list's columns from
// its initial data and properties 5 to 10, the server selectors' properties and events, and
// what dispatch id 3 refuses.
#include "ListTestSupport.h"

#include "portcontrols/ControlBase.h"

#include "com/OwnedBstr.h"
#include "win32/process/System.h"

namespace ListControlsTest_test {

using ListTest::Page;
using platform::ui::ScriptedUser;

// Drives the six controls through a real dialog. The fixture registers the control classes and
// creates the page, whose template makes one control in each slot. Tests then call the controls by
// dispatch id through the page and read the outcome back from the windows themselves: headings,
// rows, texts and positions. What a control fires comes back through the page's message handlers
// into its event record, which the tests compare whole, so an extra event fails as much as a
// missing one.
std::u16string thisComputer()
{
    // The size goes in as the buffer's capacity with its terminating null and comes back as the
    // length without it, so the string is built from exactly that many characters.
    char16_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    return std::u16string(name, size);
}

// Each test gets a new fixture, so properties put and events recorded in one test do not reach the
// next.
class ListControlsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes first because the template names its controls by class id. A fatal
        // failure here keeps the test body from running on a page that is not there.
        ASSERT_TRUE(classes.registered());
        ASSERT_NE(page.Create(nullptr), nullptr);
    }
    void TearDown() override { page.DestroyWindow(); }

    // Declared before the page and therefore destroyed after it: the registration outlasts the
    // page object.
    ListControls::ClassRegistration classes;
    Page page;
};

// Covers hosting and the empty state. The phone list's headings are left to a test of their own,
// since they depend on its initial data.
TEST_F(ListControlsPage, EachControlTakesItsSlotAndWithoutAServerItsListIsEmpty)
{
    for (int id : {ListTest::clientListId, ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId,
                   ListTest::comboId, ListTest::buttonId}) {
        SCOPED_TRACE(id);
        HWND control = page.GetDlgItem(id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), page.m_hWnd);
        Com::Ref<IDispatch> dispatch;
        // Asking for IDispatch shows that a live control stands behind the window; the reference
        // is released at the end of each turn.
        EXPECT_EQ(platform::ui::controlOf(control, COM_IID_OUT(&dispatch)), S_OK);
    }
    EXPECT_EQ(page.headings(ListTest::clientListId),
              (std::vector<std::u16string>{u"Object Id", u"Client Name", u"Machine", u"Process Id"}));
    EXPECT_EQ(page.headings(ListTest::objectListId),
              (std::vector<std::u16string>{u"Object Id", u"Name", u"Class Name", u"Category", u"Port Id"}));
    EXPECT_EQ(page.headings(ListTest::portConfigId),
              (std::vector<std::u16string>{u"Port", u"Label", u"Rate", u"State"}));
    for (int id : {ListTest::clientListId, ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId}) {
        // The rereading id differs by control: 14 for the phone list, 4 for the port control, 6
        // for the client and object lists. With no server to read from, the call still succeeds
        // and leaves no rows.
        EXPECT_EQ(page.call(id, id == ListTest::phoneListId ? 14 : id == ListTest::portConfigId ? 4 : 6), S_OK);
        EXPECT_TRUE(page.rows(id).empty()) << id;
    }
}

// The ids the program never calls, and calls of the wrong shape.
TEST_F(ListControlsPage, UnusedDispatchIdsAndWrongArgumentsAreRefused)
{
    struct Row {
        int id;
        DISPID dispid;
        WORD flags;
        std::vector<VARIANT> arguments;
        HRESULT expected;
    };
    // A null string is enough here, because the property is to refuse the argument by its type;
    // nothing is allocated, so nothing needs freeing.
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    // The first fourteen rows name a member that does not exist in that form. The combo's property
    // 2 can be read but not put, and its property 1 is not callable as a method. The last five
    // reach existing members with a wrong type or a wrong number of arguments.
    const Row rows[] = {
        {ListTest::phoneListId, 1, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::phoneListId, 4, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::phoneListId, 11, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::phoneListId, 12, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::phoneListId, 15, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::phoneListId, 11, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::clientListId, 4, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::objectListId, 4, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::objectListId, 5, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::portConfigId, 5, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::comboId, 3, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::comboId, 2, DISPATCH_PROPERTYPUT, {ListTest::number(30)}, DISP_E_MEMBERNOTFOUND},
        {ListTest::comboId, 1, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::buttonId, 1, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {ListTest::clientListId, 3, DISPATCH_METHOD, {ListTest::number(1)}, DISP_E_TYPEMISMATCH},
        {ListTest::clientListId, 3, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {ListTest::clientListId, 6, DISPATCH_METHOD, {ListTest::number(1)}, DISP_E_BADPARAMCOUNT},
        {ListTest::phoneListId, 9, DISPATCH_PROPERTYPUT, {text}, DISP_E_TYPEMISMATCH},
        {ListTest::comboId, 1, DISPATCH_PROPERTYPUT, {ListTest::number(1)}, DISP_E_TYPEMISMATCH},
    };
    for (const Row& row : rows) {
        // Initialised for each row so that clearing it is valid even when the refused call wrote
        // nothing.
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(page.invoke(row.id, row.dispid, row.flags, row.arguments, &result), row.expected)
            << "control " << row.id << " dispid " << row.dispid << " flags " << row.flags;
        VariantClear(&result);
    }
}

// Dispatch id 3 takes agents and servers only; 1 and 2 answer nothing and change nothing.
TEST_F(ListControlsPage, DispatchIdThreeRefusesAnObjectThatIsNeitherAgentNorServer)
{
    uitest::TestControl other; // any counted object that is no agent and no server
    for (int id : {ListTest::clientListId, ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId}) {
        EXPECT_EQ(page.give(id, static_cast<IOleObject*>(&other)), E_NOINTERFACE) << id;
        // Null is accepted, unlike a foreign object, and the following id 2 must succeed although
        // the list holds nothing.
        EXPECT_EQ(page.give(id, nullptr), S_OK) << id;
        EXPECT_EQ(page.call(id, 2), S_OK) << id;
    }
    // The phone list is absent because it refuses id 1, as the table of the test above expects.
    EXPECT_EQ(page.call(ListTest::clientListId, 1), S_OK);
    EXPECT_EQ(page.call(ListTest::objectListId, 1), S_OK);
    EXPECT_EQ(page.call(ListTest::portConfigId, 1), S_OK);
}

// The template's values 1, 1, 1, 1, 0, 1: the ESN column is hidden until property 9 is 1.
TEST_F(ListControlsPage, ThePhoneListsColumnsFollowItsInitialDataAndItsProperties)
{
    const std::vector<std::u16string> withoutEsn{u"Port Id", u"Port Label", u"Status", u"Mode", u"Model"};
    EXPECT_EQ(page.headings(ListTest::phoneListId), withoutEsn);
    std::vector<LONG> shown;
    // Properties 5 to 10 follow the column order, so property 9 lands at index 4, the one 0 in the
    // expected values and the ESN column.
    for (DISPID property = 5; property <= 10; ++property) {
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(page.get(ListTest::phoneListId, property, &value), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        shown.push_back(value.lVal);
    }
    EXPECT_EQ(shown, (std::vector<LONG>{1, 1, 1, 1, 0, 1}));

    // The column must return to its own place between Mode and Model, not at the end.
    EXPECT_EQ(page.put(ListTest::phoneListId, 9, ListTest::number(1)), S_OK);
    EXPECT_EQ(page.headings(ListTest::phoneListId),
              (std::vector<std::u16string>{u"Port Id", u"Port Label", u"Status", u"Mode", u"ESN", u"Model"}));
    // Hiding the first column and the ESN column together leaves four, which shows that the
    // properties act independently of each other.
    EXPECT_EQ(page.put(ListTest::phoneListId, 5, ListTest::number(0)), S_OK);
    EXPECT_EQ(page.put(ListTest::phoneListId, 9, ListTest::number(0)), S_OK);
    EXPECT_EQ(page.headings(ListTest::phoneListId),
              (std::vector<std::u16string>{u"Port Label", u"Status", u"Mode", u"Model"}));
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(page.get(ListTest::phoneListId, 5, &value), S_OK);
    EXPECT_EQ(value.lVal, 0);
}

// Follows the text through its three sources: the computer name set at construction, a value put
// by the page, and the user's choice.
TEST_F(ListControlsPage, TheComboHoldsThisComputersNameWantsOneLineAndTellsTheChosenName)
{
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(page.get(ListTest::comboId, 2, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 22); // a 16-pixel line and a 3-pixel frame above and below

    ASSERT_EQ(page.get(ListTest::comboId, 1, &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(PortControls::textOf(value.bstrVal), thisComputer());
    VariantClear(&value);

    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"caf\u00e9-pc");
    // The put passes the string without giving it away, so the test frees it right after. The read
    // that follows must therefore come from the control's own copy.
    EXPECT_EQ(page.put(ListTest::comboId, 1, text), S_OK);
    VariantClear(&text);
    ASSERT_EQ(page.get(ListTest::comboId, 1, &value), S_OK);
    EXPECT_EQ(PortControls::textOf(value.bstrVal), u"caf\u00e9-pc");
    VariantClear(&value);

    // The user chooses the one name of its list (the combo box tells its parent, the control's
    // container): event 1 with it, and it is the text.
    HWND combo = page.listOf(ListTest::comboId);
    ASSERT_NE(combo, nullptr);
    // Putting a text changes only the edit part; the list still holds its single name.
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 1);
    // Selecting by message does not make the combo box notify its parent, so the notification is
    // sent by hand next.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(ListControls::innerControlId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(page.events, (std::vector<Page::Event>{{ListTest::comboId, 1, thisComputer()}}));
    ASSERT_EQ(page.get(ListTest::comboId, 1, &value), S_OK);
    EXPECT_EQ(PortControls::textOf(value.bstrVal), thisComputer());
    VariantClear(&value);
}

// The click becomes BN_CLICKED at the control's container, which fires event 1 with the name, and
// the page records it.
TEST_F(ListControlsPage, TheServerButtonTellsThisComputersNameWhenPressed)
{
    HWND button = page.listOf(ListTest::buttonId);
    ASSERT_NE(button, nullptr);
    auto user = uitest::strictUser();
    user->click(button);
    uitest::pump();
    EXPECT_EQ(page.events, (std::vector<Page::Event>{{ListTest::buttonId, 1, thisComputer()}}));
}

// The page moves a control's window to a new rectangle at every size of its own: the control lays
// its contents out on it. A list fills its container with its last column reaching the right
// edge; the port control's edit and buttons stand along the bottom, each button as wide as its
// caption wants, none over another, the list above them.
TEST_F(ListControlsPage, EachControlLaysItsContentsOutAtEverySizeItIsGiven)
{
    // The sizes shrink and then grow again, so a layout that only works in one direction fails.
    const struct {
        const char* name;
        SIZE size;
    } sizes[] = {{"wide and tall", {900, 700}}, {"narrow", {300, 160}}, {"wider again", {640, 300}}};
    // Allowance for the list's border on both sides: with an edge of 2 pixels it is 4, so at width
    // 640 the columns must add up to at least 636.
    const int edge = 2 * GetSystemMetrics(SM_CXEDGE);
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        for (int id : {ListTest::clientListId, ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId}) {
            SCOPED_TRACE(id);
            HWND control = page.GetDlgItem(id);
            // The move sends the size message before it returns, so the contents can be measured
            // at once.
            ASSERT_TRUE(MoveWindow(control, 4, 4, c.size.cx, c.size.cy, TRUE));
            HWND list = page.listOf(id);
            RECT shown{};
            GetWindowRect(list, &shown);
            EXPECT_EQ(shown.left, 0);
            EXPECT_EQ(shown.top, 0);
            EXPECT_EQ(shown.right, c.size.cx);
            const int columns = static_cast<int>(page.headings(id).size());
            int right = 0;
            for (int column = 0; column < columns; ++column) {
                right += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
            }
            // Only a lower limit: at the narrow size the columns may add up to more than the
            // list's width.
            EXPECT_GE(right, c.size.cx - edge) << "the last column ends short of the right edge";
            if (id != ListTest::portConfigId) {
                EXPECT_EQ(shown.bottom, c.size.cy);
                continue;
            }
            // The edit and the five buttons: inside, along the bottom, below the list, apart.
            std::vector<RECT> parts;
            // Relies on the ids of the edit and the buttons being consecutive; a part numbered
            // outside this range would go unchecked.
            for (int part = ListControls::portConfigText; part <= ListControls::portConfigLabel; ++part) {
                HWND child = GetDlgItem(control, part);
                ASSERT_NE(child, nullptr);
                RECT r{};
                GetWindowRect(child, &r);
                SCOPED_TRACE(part);
                EXPECT_GE(r.left, 0);
                EXPECT_LE(r.right, c.size.cx);
                EXPECT_LE(r.bottom, c.size.cy);
                EXPECT_GE(r.top, shown.bottom) << "under the list";
                // The edit is left out because the ideal size message belongs to buttons.
                if (part != ListControls::portConfigText) {
                    // A zero width on input asks the button for both its ideal width and its ideal
                    // height.
                    SIZE ideal{};
                    ASSERT_TRUE(SendMessageW(child, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
                    EXPECT_GE(r.right - r.left, ideal.cx) << "its caption is cut";
                    EXPECT_GE(r.bottom - r.top, ideal.cy) << "its caption is cut";
                    EXPECT_EQ(r.bottom, c.size.cy);
                }
                for (const RECT& other : parts) {
                    // Two rectangles are apart when one ends before the other begins on either
                    // axis. Right and bottom edges are exclusive, so a part ending at 100 and
                    // another starting at 100 only touch.
                    const bool apart = r.right <= other.left || other.right <= r.left || r.bottom <= other.top ||
                                       other.bottom <= r.top;
                    EXPECT_TRUE(apart) << "lies over another";
                }
                // Added after the comparison, so no part is compared with itself and each pair is
                // checked once.
                parts.push_back(r);
            }
        }
    }
}

} // namespace ListControlsTest_test
