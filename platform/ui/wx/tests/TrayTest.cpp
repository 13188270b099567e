// The tray on a desktop without a notification area (a virtual X server): the icons stay in the
// model, which answers as before, and the process says so once on standard error.
#include "DesktopHelpers.h"

#include "ui/Dialog.h"
#include "ui/Tray.h"
#include "ui/User.h"

#include "win32/Message.h"

#include <wx/taskbar.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace DesktopTest;

constexpr char noTrayLine[] = "no notification area";

size_t linesSaying(const std::string& output, const std::string& what)
{
    size_t count = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) {
        ++count;
    }
    return count;
}

NOTIFYICONDATAW iconRecord(HWND window, UINT id, const char16_t* tip)
{
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER + 7;
    record.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    std::char_traits<char16_t>::copy(record.szTip, tip, std::char_traits<char16_t>::length(tip) + 1);
    return record;
}

TEST_F(Desktops, WithoutATrayTheIconsStayInTheModelAndTheProcessSaysSoOnce)
{
    if (wxTaskBarIcon::IsAvailable()) {
        GTEST_SKIP() << "this desktop has a notification area";
    }
    const platform::ui::DialogTemplate hidden{.style = WS_POPUP};
    HWND window = CreateDialogIndirectParamW(nullptr, &hidden, nullptr, nullptr, 0);
    ASSERT_NE(window, nullptr);
    const bool toldBefore = platform::ui::wx::trayAbsenceTold(); // by an earlier test's server
    // Each round adds, changes and removes icons; only the first icon of the process says it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing::internal::CaptureStderr();
        NOTIFYICONDATAW first = iconRecord(window, 1, u"ZELK Server");
        NOTIFYICONDATAW second = iconRecord(window, 2, u"Second");
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &first));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &second));
        std::char_traits<char16_t>::copy(first.szTip, u"0 Phones", 9);
        first.uFlags = NIF_TIP;
        EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &first));
        const auto icons = platform::ui::trayIcons();
        ASSERT_EQ(icons.size(), 2u);
        EXPECT_EQ(icons.front().tip, u"0 Phones");
        // The model still takes the user's action on the icon.
        EXPECT_EQ(platform::ui::trayAction(window, 1, WM_RBUTTONUP), "");
        MSG posted{};
        EXPECT_TRUE(PeekMessageW(&posted, window, WM_USER + 7, WM_USER + 7, PM_REMOVE));
        EXPECT_EQ(posted.lParam, static_cast<LPARAM>(WM_RBUTTONUP));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &first));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &second));
        EXPECT_TRUE(platform::ui::trayIcons().empty());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesSaying(said, noTrayLine), round == 0 && !toldBefore ? 1u : 0u) << said;
        EXPECT_TRUE(platform::ui::wx::trayAbsenceTold());
    }
    DestroyWindow(window);
}

} // namespace
