// The application object: its loop with idle time and the main window, its profile in the
// registry, and the mutex classes.
#include "ui/mfc/App.h"

#include "ui/tests/UiTest.h"

#include <cstring>
#include <memory>
#include <thread>

namespace AppTest_test {

// Drives itself from its own idle turns: the number of entries in seen tells OnIdle which step it
// is at, so a further push before the size checks would shift the script. The finished log is what
// the test compares.
class LoopApp : public CWinApp {
public:
    LoopApp() : CWinApp(_T("LoopApp")) {}
    std::vector<std::string> seen;
    // Kept beside m_pMainWnd because that one is null once the window is gone, while the test
    // still has to delete the object.
    CDialog* main = nullptr;

    BOOL InitInstance() override
    {
        // On the heap because the dialog has to outlive InitInstance. Until Create succeeds
        // nothing else refers to it, so the failing path deletes it here.
        auto* dialog = new CDialog;
        if (!dialog->Create(155)) {
            delete dialog;
            return FALSE;
        }
        main = dialog;
        m_pMainWnd = dialog;
        dialog->ShowWindow(SW_SHOW);
        // WM_NULL does nothing itself, but it gives the loop a message to take, after which the
        // queue runs empty and an idle turn is due.
        PostMessageW(dialog->m_hWnd, WM_NULL, 0, 0);
        return TRUE;
    }
    BOOL OnIdle(LONG count) override
    {
        seen.push_back("idle " + std::to_string(count));
        // The base class does the framework's own idle work and its answer goes back to the loop
        // unchanged, so the steps below do not alter how many idle calls follow.
        BOOL more = CWinApp::OnIdle(count);
        if (seen.size() == 1) {
            HWND button = GetDlgItem(main->m_hWnd, IDOK);
            // No CWnd is bound to the OK button, so FromHandle has to supply a temporary object
            // for it, while the permanent map still knows nothing of the handle.
            temporaryServed = CWnd::FromHandle(button)->m_hWnd == button && !CWnd::FromHandlePermanent(button);
            // A handled message starts the idle count again, which is why the second entry reads
            // "idle 0" and not "idle 1".
            PostMessageW(main->m_hWnd, WM_NULL, 0, 0); // another turn
        } else if (seen.size() == 2) {
            main->DestroyWindow(); // WM_QUIT follows
        }
        return more;
    }
    int ExitInstance() override
    {
        seen.push_back("exit");
        // Comes out as the result of AfxWinMain; 7 cannot be mistaken for a default of 0 or 1.
        return 7;
    }
    bool temporaryServed = false;
};

// No code refers to this object by name: Create(155) finds the template by its number, so the two
// numbers must agree.
const platform::ui::DialogResource mainDialog{155,
                                              {.caption = u"Main",
                                               .style = WS_POPUP | WS_CAPTION,
                                               .cx = 100,
                                               .cy = 50,
                                               .items = {{.id = IDOK,
                                                          .className = u"Button",
                                                          .text = u"OK",
                                                          .style = BS_DEFPUSHBUTTON,
                                                          .x = 5,
                                                          .y = 5,
                                                          .cx = 40,
                                                          .cy = 14}}}};

TEST(MfcApp, RunGivesIdleTimeAndEndsWithTheMainWindow)
{
    LoopApp app;
    // Constructing the CWinApp is enough to make it the current application and thread; AfxWinMain
    // below relies on that to find it.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxGetThread(), &app);
    EXPECT_EQ(AfxWinMain(), 7);
    EXPECT_EQ(app.seen, (std::vector<std::string>{"idle 0", "idle 0", "exit"}));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(app.temporaryServed);
    // Destroying the window does not delete a CDialog, so the C++ object from InitInstance is
    // still there to be freed.
    delete app.main;
}

TEST(MfcApp, ProfileRoundTripsUnderTheRegistryKey)
{
    CWinApp app(_T("ZELK eMMC Flash"));
    // Without a registry key: the defaults, and nothing is written.
    EXPECT_EQ(app.GetProfileInt(_T("Settings"), _T("Count"), 5), 5u);
    EXPECT_FALSE(app.WriteProfileInt(_T("Settings"), _T("Count"), 9));

    // From here on the profile calls go to the registry, so this must come before the first write
    // that is meant to succeed.
    app.SetRegistryKey(_T("Brevanta"));
    // The zero in the middle and the 0xFF would show up a value that was cut off or converted like
    // text.
    const BYTE blob[] = {1, 0, 2, 0xFF, 3};
    EXPECT_TRUE(app.WriteProfileString(_T("Settings"), _T("Folder"), _T("C:\\Images")));
    EXPECT_TRUE(app.WriteProfileInt(_T("Settings"), _T("Count"), -2));
    EXPECT_TRUE(app.WriteProfileBinary(_T("Window"), _T("Placement"), blob, sizeof blob));

    EXPECT_EQ(app.GetProfileString(_T("Settings"), _T("Folder")), CString(_T("C:\\Images")));
    EXPECT_EQ(app.GetProfileString(_T("Settings"), _T("Missing"), _T("none")), CString(_T("none")));
    // GetProfileInt returns UINT, so the -2 written above comes back as a large number until it is
    // cast.
    EXPECT_EQ(static_cast<int>(app.GetProfileInt(_T("Settings"), _T("Count"), 0)), -2);
    BYTE* data = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(app.GetProfileBinary(_T("Window"), _T("Placement"), &data, &bytes));
    // The buffer was allocated for the caller with new[]. Taking it over before the next ASSERT
    // frees it even if that one leaves the test early.
    std::unique_ptr<BYTE[]> owned(data);
    ASSERT_EQ(bytes, sizeof blob);
    EXPECT_EQ(std::memcmp(data, blob, sizeof blob), 0);
    // A missing entry sets the pointer to null. The first buffer is not lost by that, since owned
    // still holds it.
    EXPECT_FALSE(app.GetProfileBinary(_T("Window"), _T("Other"), &data, &bytes));
    EXPECT_EQ(data, nullptr);

    // Where the values are: HKCU "Software\<key>\<application>\<section>".
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Brevanta\\ZELK eMMC Flash\\Settings", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    // Goes in as the room available in value and comes back as the number of bytes stored.
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // -2 in 32 bits: 0x100000000 - 2 = 0xFFFFFFFE.
    EXPECT_EQ(value, 0xFFFFFFFEu);
    RegCloseKey(key);

    // Deleting an entry, then the section.
    EXPECT_TRUE(app.WriteProfileString(_T("Settings"), _T("Folder"), nullptr));
    EXPECT_EQ(app.GetProfileString(_T("Settings"), _T("Folder"), _T("gone")), CString(_T("gone")));
    // With a null entry name the whole section goes, so Count, which was not deleted by itself,
    // falls back to the default 3.
    EXPECT_TRUE(app.WriteProfileString(_T("Settings"), nullptr, nullptr));
    EXPECT_EQ(app.GetProfileInt(_T("Settings"), _T("Count"), 3), 3u);
}

TEST(MfcSync, ASingleLockHoldsTheNamedMutexWhileItLives)
{
    // Both objects name the same system mutex, so a lock through one is seen by the other. FALSE
    // leaves it unowned at first.
    CMutex first(FALSE, _T("ZelkFlashInstance"));
    CMutex second(FALSE, _T("ZelkFlashInstance"));
    {
        CSingleLock lock(&first, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        bool otherGot = true;
        // The attempt needs a second thread, because a Windows mutex lets the thread that owns it
        // lock it again. The timeout of 0 returns at once instead of waiting for the lock held
        // here. otherGot starts as true so that a false must come from the call.
        std::thread([&] { otherGot = second.Lock(0); }).join();
        EXPECT_FALSE(otherGot);
    }
    bool otherGot = false;
    std::thread([&] {
        otherGot = second.Lock(0);
        // A mutex can be released only by the thread that owns it, so the unlock belongs in this
        // thread and not after the join.
        second.Unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

} // namespace AppTest_test
