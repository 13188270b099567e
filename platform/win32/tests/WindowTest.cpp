#include "win32/LastError.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include "testing/Child.h"
#include "testing/Mounts.h"
#include "testing/OpenDescriptors.h"
#include "testing/TempFolder.h"

#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace WindowTest_test {

// What the test procedure saw: message and, for the creation messages, the title and the
// creation parameter.
struct Seen {
    UINT message;
    std::u16string text;
    LPVOID param = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
std::vector<Seen> seen;
LRESULT createAnswer = 0; // what WM_CREATE answers

LRESULT testProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Seen s{message, {}, nullptr, wParam, lParam};
    if (message == WM_NCCREATE || message == WM_CREATE) {
        auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        s.text = create->lpszName;
        s.param = create->lpCreateParams;
    }
    seen.push_back(s);
    if (message == WM_CREATE) {
        return createAnswer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<UINT> messages()
{
    std::vector<UINT> out;
    for (auto& s : seen) {
        out.push_back(s.message);
    }
    return out;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = testProcedure;
        c.cbWndExtra = 16;
        c.lpszClassName = u"WindowTestClass";
        ASSERT_NE(RegisterClassExW(&c), 0);
        seen.clear();
        createAnswer = 0;
    }
    void TearDown() override { UnregisterClassW(u"WindowTestClass", nullptr); }

    static HWND make(const char16_t* title, DWORD style = 0, HWND parent = nullptr, LPVOID param = nullptr)
    {
        return CreateWindowExW(0, u"WindowTestClass", title, style, 5, 6, 70, 80, parent, nullptr, nullptr, param);
    }

    ZelkTest::StateRoot root;
};

TEST_F(Windows, ClassRegistrationAndCreationErrors)
{
    struct Case {
        const char* name;
        std::function<bool()> call; // true when the call failed as it should
        DWORD error;
    };
    WNDCLASSA twice{};
    twice.lpfnWndProc = DefWindowProcA;
    twice.lpszClassName = "WINDOWTESTCLASS"; // names compare without case
    WNDCLASSA noProcedure{};
    noProcedure.lpszClassName = "NoProcedure";
    HWND window = make(u"w");
    const Case cases[] = {
        {"class taken", [&] { return RegisterClassA(&twice) == 0; }, ERROR_CLASS_ALREADY_EXISTS},
        {"no procedure", [&] { return RegisterClassA(&noProcedure) == 0; }, ERROR_INVALID_PARAMETER},
        {"class has windows", [&] { return !UnregisterClassW(u"WindowTestClass", nullptr); }, ERROR_CLASS_HAS_WINDOWS},
        {"unknown class", [&] { return !UnregisterClassW(u"Nothing", nullptr); }, ERROR_CLASS_DOES_NOT_EXIST},
        {"create unknown class",
         [&] { return !CreateWindowExW(0, u"Nothing", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); },
         ERROR_CANNOT_FIND_WND_CLASS},
        {"child without parent", [&] { return !make(u"c", WS_CHILD); }, ERROR_TLW_WITH_WSCHILD},
        {"destroy from another thread",
         [&] {
             BOOL r = TRUE;
             DWORD e = 0;
             std::thread([&] {
                 r = DestroyWindow(window);
                 e = GetLastError();
             }).join();
             SetLastError(e);
             return !r;
         },
         ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(IsWindow(window));
    DestroyWindow(window);
}

TEST_F(Windows, CreationAndDestructionMessages)
{
    int param = 0;
    HWND parent = make(u"Parent", 0, nullptr, &param);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_EQ(seen[0].text, u"Parent");
    EXPECT_EQ(seen[1].param, &param);
    RECT r{};
    GetWindowRect(parent, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 86);

    HWND child = make(u"Child", WS_CHILD | WS_VISIBLE, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_TRUE(IsWindowVisible(child));
    seen.clear();
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child)); // children go with their parent

    // WM_CREATE answering -1 ends the creation.
    createAnswer = -1;
    seen.clear();
    EXPECT_EQ(make(u"Refused"), nullptr);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

// A user's resize, minimise and maximise: WM_SIZE with the type and size, even when the size
// stays; the minimised and maximised styles follow, and a minimised window keeps its rectangle.
TEST_F(Windows, AUsersResizeGivesWmSizeWithItsType)
{
    HWND window = make(u"Sized", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(window, nullptr);
    struct Case {
        UINT type;
        int width, height;
        RECT rect;
        bool iconic, zoomed;
    } cases[] = {
        {SIZE_MAXIMIZED, 300, 200, {5, 6, 305, 206}, false, true},
        {SIZE_MAXIMIZED, 300, 200, {5, 6, 305, 206}, false, true}, // the same size: told again
        {SIZE_MINIMIZED, 0, 0, {5, 6, 305, 206}, true, false},
        {SIZE_RESTORED, 70, 80, {5, 6, 75, 86}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        seen.clear();
        ASSERT_TRUE(resizeByUser(window, c.type, c.width, c.height));
        ASSERT_EQ(messages(), (std::vector<UINT>{WM_SIZE}));
        EXPECT_EQ(seen[0].wParam, c.type);
        RECT rect{};
        GetWindowRect(window, &rect);
        EXPECT_EQ(std::vector<LONG>({rect.left, rect.top, rect.right, rect.bottom}),
                  std::vector<LONG>({c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}));
        if (c.type != SIZE_MINIMIZED) {
            EXPECT_EQ(seen[0].lParam, static_cast<LPARAM>(c.width | (c.height << 16)));
        }
        EXPECT_EQ(IsIconic(window) != FALSE, c.iconic);
        EXPECT_EQ((GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) != 0, c.zoomed);
    }
    // Maximised where the window manager put it: moved there too, after its WM_SIZE.
    seen.clear();
    ASSERT_TRUE(resizeByUser(window, SIZE_MAXIMIZED, 400, 300, POINT{0, 0}));
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_SIZE, WM_MOVE}));
    RECT maximised{};
    GetWindowRect(window, &maximised);
    EXPECT_EQ(std::vector<LONG>({maximised.left, maximised.top, maximised.right, maximised.bottom}),
              std::vector<LONG>({0, 0, 400, 300}));
    seen.clear();
    EXPECT_FALSE(resizeByUser(window, 7, 10, 10));
    EXPECT_TRUE(seen.empty());
    DestroyWindow(window);
    EXPECT_FALSE(resizeByUser(window, SIZE_RESTORED, 10, 10));
}

TEST_F(Windows, TextsAndData)
{
    HWND window = make(u"Start");
    ASSERT_TRUE(SetWindowTextA(window, "Price \x80 5")); // Windows-1252: the euro sign
    char16_t wide[32];
    EXPECT_EQ(GetWindowTextW(window, wide, 32), 9);
    EXPECT_EQ(std::u16string(wide), u"Price \u20AC 5");
    char narrow[6];
    EXPECT_EQ(GetWindowTextA(window, narrow, 6), 5); // cut to the size less the NUL
    EXPECT_STREQ(narrow, "Price");
    EXPECT_EQ(GetWindowTextLengthW(window), 9);
    // A narrow WM_GETTEXT to a window of the wide kind comes back narrow.
    char viaMessage[32];
    EXPECT_EQ(SendMessageA(window, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(viaMessage)), 9);
    EXPECT_STREQ(viaMessage, "Price \x80 5");
    char className[64];
    EXPECT_EQ(GetClassNameA(window, className, 64), 15);
    EXPECT_STREQ(className, "WindowTestClass");

    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 1234);
    EXPECT_EQ(SetWindowLongPtrW(window, 8, -5), 0); // the extra bytes of the class
    EXPECT_EQ(GetWindowLongPtrW(window, 8), -5);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(window, 9), 0); // would pass the end of 16 bytes
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_HIDE)); // was visible
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_MINIMIZE));
    EXPECT_TRUE(IsIconic(window));
    DestroyWindow(window);
    EXPECT_FALSE(IsIconic(window)); // gone
    EXPECT_EQ(GetWindowTextW(window, wide, 32), 0);
}

TEST_F(Windows, PropertiesByNameOrAtomGoWithTheirWindow)
{
    HWND window = make(u"Props");
    HWND other = make(u"Other");
    int object = 0;
    int second = 0;
    auto data = reinterpret_cast<HANDLE>(&object); // programs keep pointers of their own there
    auto replaced = reinterpret_cast<HANDLE>(&second);
    ASSERT_TRUE(SetPropW(window, u"OFN", data));
    EXPECT_EQ(GetPropW(window, u"ofn"), data);      // names compare without regard to case
    EXPECT_EQ(GetPropA(window, "Ofn"), data);       // and the A form names the same property
    EXPECT_EQ(GetPropW(other, u"OFN"), nullptr);    // each window has its own
    EXPECT_TRUE(SetPropA(window, "OFN", replaced)); // replaced
    EXPECT_EQ(GetPropW(window, u"OFN"), replaced);
    auto atom = reinterpret_cast<LPCWSTR>(uintptr_t{0xC123});
    EXPECT_TRUE(SetPropW(window, atom, data));
    EXPECT_EQ(GetPropW(window, atom), data);
    EXPECT_EQ(GetPropW(window, u"#49443"), data); // an atom's number in the text form
    EXPECT_EQ(RemovePropW(window, u"OFN"), replaced);
    EXPECT_EQ(GetPropW(window, u"OFN"), nullptr);
    EXPECT_EQ(RemovePropW(window, u"OFN"), nullptr);

    SetLastError(0);
    EXPECT_FALSE(SetPropW(window, static_cast<LPCWSTR>(nullptr), data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetPropW(other, u"Kept", data);
    DestroyWindow(other);
    SetLastError(0);
    EXPECT_EQ(GetPropW(other, u"Kept"), nullptr); // gone with the window
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(SetPropW(other, u"Kept", data));
    DestroyWindow(window);
}

TEST_F(Windows, FindInThisProcess)
{
    HWND task = make(u"Tovik Task Window");
    HWND other = make(u"Other");
    HWND child = make(u"Inner", WS_CHILD, other);
    struct Case {
        const char* className;
        const char* title;
        HWND expected;
    } cases[] = {
        {"windowtestclass", "tovik task window", task}, // no regard to case
        {nullptr, "Other", other},
        {"WindowTestClass", "Inner", nullptr}, // children are not top-level
        {"WindowTestClass", "Missing", nullptr},
        {"NoSuchClass", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title ? c.title : "(any)");
        EXPECT_EQ(FindWindowA(c.className, c.title), c.expected);
    }
    DestroyWindow(task);
    EXPECT_EQ(FindWindowA(nullptr, "Tovik Task Window"), nullptr);
    DestroyWindow(other);
    (void)child;
}

// A child role: a task window titled by the argument, until told to go: 't' retitles it
// "After", 'd' destroys it, anything else (or the end of the pipe) ends the program.
const ZelkTest::ChildRole taskWindow("window", [](const std::string& title) {
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "Tovik Task Window";
    RegisterClassA(&c);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Tovik Task Window", title.c_str(), WS_POPUP, 0, 0,
                                  400, 275, nullptr, nullptr, nullptr, nullptr);
    ZelkTest::toParent(window ? 'W' : 'F');
    for (;;) {
        char command = ZelkTest::fromParent();
        if (command == 't') {
            ZelkTest::toParent(SetWindowTextA(window, "After") ? 'T' : 'F');
        } else if (command == 'd') {
            ZelkTest::toParent(DestroyWindow(window) ? 'D' : 'F');
        } else {
            return 0;
        }
    }
});

TEST_F(Windows, FoundFromAnotherProcessWhileItLives)
{
    ZelkTest::Child child("window", "Before");
    ASSERT_EQ(child.receive(), 'W');
    HWND found = FindWindowA("Tovik Task Window", nullptr);
    ASSERT_NE(found, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(found, &pid);
    EXPECT_EQ(pid, GetProcessId(child.process()));
    char title[32];
    EXPECT_EQ(GetWindowTextA(found, title, 32), 6);
    EXPECT_STREQ(title, "Before");
    EXPECT_TRUE(IsWindow(found));
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(found, WM_NULL, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_EQ(FindWindowA("Tovik Task Window", "After"), nullptr);
    child.send('t');
    ASSERT_EQ(child.receive(), 'T');
    EXPECT_NE(FindWindowA("Tovik Task Window", "After"), nullptr); // the title followed
    EXPECT_EQ(FindWindowA("Tovik Task Window", "Before"), nullptr);

    // Killed: its window is gone for everybody, and its marker is cleared away.
    ASSERT_TRUE(TerminateProcess(child.process(), 9));
    EXPECT_EQ(child.finish(), 9u);
    EXPECT_EQ(FindWindowA("Tovik Task Window", nullptr), nullptr);
    EXPECT_FALSE(IsWindow(found));
    EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/run/windows"));
}

// A child role: two task windows, its error stream going to "err" in the state root; says 'W'
// when both were made.
const ZelkTest::ChildRole unseenWindows("unseen-windows", [](const std::string&) {
    const int err = ::open((platform::stateRoot() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        return 3;
    }
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "Tovik Task Window";
    RegisterClassA(&c);
    bool made = true;
    for (const char* title : {"One", "Two"}) {
        made = CreateWindowExA(0, "Tovik Task Window", title, WS_POPUP, 0, 0, 400, 275, nullptr, nullptr, nullptr,
                               nullptr) != nullptr &&
               made;
    }
    ZelkTest::toParent(made ? 'W' : 'F');
    return 0;
});

// Windows whose markers cannot be written are made all the same, but other programs cannot find
// them: that is said once, with the reason.
TEST_F(Windows, WindowsOthersCannotSeeAreSaidOnce)
{
    auto run = [&] {
        ZelkTest::Child child("unseen-windows", "");
        EXPECT_EQ(child.receive(), 'W');
        EXPECT_EQ(child.finish(), 0u);
        std::ifstream in(root.path() + "/err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A file where the markers' folder should be.
    std::filesystem::create_directories(root.path() + "/run");
    std::ofstream(root.path() + "/run/windows") << "";
    EXPECT_EQ(run(), "zelk-test-child: other programs cannot see this program's windows: the state folder " +
                         root.path() + "/run/windows is a file, not a folder (Not a directory)\n");
    // The markers' folder on a full file system.
    std::filesystem::remove(root.path() + "/run/windows");
    std::filesystem::create_directories(root.path() + "/run/windows");
    ZelkTest::SmallFileSystem disk(root.path() + "/run/windows", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    ASSERT_TRUE(disk.fill());
    const std::string said = run();
    EXPECT_EQ(said.rfind("zelk-test-child: other programs cannot see this program's windows: " + root.path() +
                             "/run/windows/",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find(".window.new: No space left on device\n"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A top-level window holds one descriptor, its locked marker, for its life: retitled it still
// holds one (the old marker's closes once the new one is in place), destroyed none. Looking at
// another process's markers keeps nothing open.
TEST_F(Windows, AMarkerHoldsOneDescriptorWhileItsWindowLives)
{
    HWND first = make(u"First"); // what the thread makes once for its windows is made now
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(DestroyWindow(first));
    const std::set<int> before = ZelkTest::openDescriptors();
    HWND window = make(u"Window");
    ASSERT_NE(window, nullptr);
    const std::set<int> living = ZelkTest::openDescriptors();
    EXPECT_EQ(living.size(), before.size() + 1);
    ASSERT_TRUE(SetWindowTextW(window, u"Retitled"));
    EXPECT_EQ(ZelkTest::openDescriptors().size(), living.size());
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(ZelkTest::openDescriptors(), before);

    ZelkTest::Child child("window", "Other");
    ASSERT_EQ(child.receive(), 'W');
    const std::set<int> withChild = ZelkTest::openDescriptors();
    EXPECT_NE(FindWindowA("Tovik Task Window", "Other"), nullptr);
    EXPECT_EQ(FindWindowA("Tovik Task Window", "Nobody"), nullptr);
    EXPECT_EQ(ZelkTest::openDescriptors(), withChild);
    child.send('x');
    EXPECT_EQ(child.finish(), 0u);
}

TEST_F(Windows, DestroyedInAnotherProcess)
{
    ZelkTest::Child child("window", "Tovik Task Window");
    ASSERT_EQ(child.receive(), 'W');
    HWND found = FindWindowW(u"Tovik Task Window", u"Tovik Task Window");
    ASSERT_NE(found, nullptr);
    child.send('d');
    ASSERT_EQ(child.receive(), 'D');
    EXPECT_FALSE(IsWindow(found));
    EXPECT_EQ(FindWindowW(u"Tovik Task Window", nullptr), nullptr);
    child.send('x');
    EXPECT_EQ(child.finish(), 0u);
}

} // namespace WindowTest_test
