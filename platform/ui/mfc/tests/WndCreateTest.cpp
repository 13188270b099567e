// CWnd::Create: a window of a class (or of the framework's plain class) bound to its object,
// with its id, text and parent, whose later messages go through the object's map.
#include "ui/mfc/Wnd.h"

#include "ui/tests/UiTest.h"

namespace WndCreateTest_test {

class CCounted : public CWnd {
    DECLARE_MESSAGE_MAP()
public:
    int seen = 0;
    LRESULT OnApp(WPARAM wParam, LPARAM)
    {
        ++seen;
        return static_cast<LRESULT>(wParam) + 1;
    }
};

BEGIN_MESSAGE_MAP(CCounted, CWnd)
ON_MESSAGE(WM_APP, OnApp)
END_MESSAGE_MAP()

TEST(MfcWindows, CreateMakesAWindowBoundToItsObject)
{
    CCounted top;
    RECT rect{10, 20, 210, 120};
    ASSERT_TRUE(top.Create(nullptr, _T("Plain \xE9"), WS_OVERLAPPEDWINDOW, rect, nullptr, 5));
    EXPECT_EQ(CWnd::FromHandlePermanent(top.m_hWnd), &top);
    EXPECT_EQ(platform::ui::className(top.m_hWnd), u"AfxWnd");
    EXPECT_EQ(platform::ui::windowText(top.m_hWnd), u"Plain \u00E9");
    EXPECT_EQ(top.GetDlgCtrlID(), 0); // a top-level window has no id
    EXPECT_EQ(top.SendMessage(WM_APP, 41), 42);
    EXPECT_EQ(top.seen, 1);
    RECT placed{};
    top.GetWindowRect(&placed);
    EXPECT_EQ(placed.left, 10);
    EXPECT_EQ(placed.bottom, 120);

    CCounted child;
    ASSERT_TRUE(child.Create(_T("Static"), _T("Label"), WS_CHILD | WS_VISIBLE, RECT{1, 2, 51, 22}, &top, 1001));
    EXPECT_EQ(child.GetDlgCtrlID(), 1001);
    EXPECT_EQ(child.GetParent(), &top);
    EXPECT_EQ(top.GetDlgItem(1001), &child);
    EXPECT_EQ(child.SendMessage(WM_APP, 1), 2);
    EXPECT_EQ(platform::ui::windowText(child.m_hWnd), u"Label"); // the class's own procedure still runs

    EXPECT_FALSE(child.Create(_T("Static"), nullptr, WS_CHILD, rect, &top, 1002)); // already has one
    CCounted unknown;
    EXPECT_FALSE(unknown.Create(_T("NoSuchClass"), nullptr, WS_CHILD, rect, &top, 1003));
    EXPECT_EQ(unknown.m_hWnd, nullptr);

    top.DestroyWindow();
    EXPECT_EQ(top.m_hWnd, nullptr);
    EXPECT_EQ(child.m_hWnd, nullptr);
}

} // namespace WndCreateTest_test
