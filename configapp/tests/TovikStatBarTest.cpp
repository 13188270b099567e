// The main dialog's status bar: its parts, its texts after Init, the state texts by id and the
// signed counts.
#include "TovikStatBar.h"
#include "Resource.h"

#include "ui/mfc/Wnd.h"

#include <gtest/gtest.h>

namespace TovikStatBarTest_test {

// Creates a real status bar in a small dialog for each test and reads back what its parts show.
// Each test calls Init itself, changes one part and then looks at the others too, so a text
// written to the wrong part is noticed. The parts are, in order, phones, ports, clients and the
// server state.
const platform::ui::DialogResource statusHost{
    701, {.caption = u"Status", .style = WS_POPUP | WS_CAPTION, .cx = 300, .cy = 100, .items = {}}};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Create(701));
        RECT rect{0, 0, 400, 20};
        ASSERT_TRUE(bar.Create(_T("msctls_statusbar32"), nullptr, WS_CHILD | WS_VISIBLE, rect, &host, IDC_STATUS_BAR));
    }
    // The host's window takes the bar's window with it while both objects still exist.
    void TearDown() override { host.DestroyWindow(); }

    // Reads parts 0 to 3 in order, so one comparison covers the whole bar.
    std::vector<CString> texts() const
    {
        std::vector<CString> shown;
        for (int part = 0; part < 4; ++part) {
            shown.push_back(bar.GetText(part));
        }
        return shown;
    }

    CDialog host{701};
    CTovikStatBar bar;
};

TEST_F(StatusBarTest, InitSetsFourPartsTheRunningStateAndZeroCounts)
{
    bar.Init();
    // Room for eight edges although four are expected: SB_GETPARTS returns the number of parts, so
    // extra ones would show.
    int rights[8]{};
    ASSERT_EQ(bar.SendMessage(SB_GETPARTS, 8, reinterpret_cast<LPARAM>(rights)), 4);
    // Right edges in pixels, so the three counts are 80 wide each; -1 stretches the last part to
    // the bar's right end.
    EXPECT_EQ(std::vector<int>(rights, rights + 4), (std::vector<int>{80, 160, 240, -1}));
    EXPECT_EQ(texts(), (std::vector<CString>{_T("0 Phones"), _T("0 Ports"), _T("0 Clients"), _T("Server Running...")}));
    EXPECT_EQ(::GetDlgItem(host.m_hWnd, IDC_STATUS_BAR), bar.m_hWnd);
}

TEST_F(StatusBarTest, EachStateIdShowsItsTextInTheLastPartOnly)
{
    bar.Init();
    const struct {
        UINT id;
        const TCHAR* text;
    } states[] = {
        {IDS_SERVER_HALTED, _T("Server Halted")},        {IDS_SERVER_NOT_CONFIGURED, _T("Server Not Configured!")},
        {IDS_SERVER_STARTING, _T("Server Starting...")}, {IDS_SERVER_STOPPING, _T("Server Stopping...")},
        {IDS_SERVER_RUNNING, _T("Server Running...")},
    };
    // Init already shows the running text, so that state comes last, where it has to replace
    // another one.
    for (const auto& state : states) {
        bar.SetStatusText(state.id);
        // Starts at -1, so the 0 checked below must have been written by GetText.
        int type = -1;
        EXPECT_EQ(bar.GetText(3, &type), CString(state.text)) << state.id;
        EXPECT_EQ(type, 0) << state.id;
        EXPECT_EQ(bar.GetText(0), CString(_T("0 Phones"))) << state.id;
    }
}

TEST_F(StatusBarTest, CountsAreShownSignedInTheirOwnPart)
{
    bar.Init();
    // The counts are 16-bit signed: 65535 wraps to -1 and 32768 to -32768, and they are shown that
    // way.
    const struct {
        SHORT count;
        const TCHAR* phones;
        const TCHAR* ports;
        const TCHAR* clients;
    } counts[] = {
        {1, _T("1 Phones"), _T("1 Ports"), _T("1 Clients")},
        {32767, _T("32767 Phones"), _T("32767 Ports"), _T("32767 Clients")},
        {static_cast<SHORT>(65535), _T("-1 Phones"), _T("-1 Ports"), _T("-1 Clients")},
        {static_cast<SHORT>(32768), _T("-32768 Phones"), _T("-32768 Ports"), _T("-32768 Clients")},
    };
    for (const auto& row : counts) {
        // Set and checked alone first, while the other two counts must still read 0.
        bar.SetPhoneCount(row.count);
        EXPECT_EQ(texts(), (std::vector<CString>{row.phones, _T("0 Ports"), _T("0 Clients"), _T("Server Running...")}));
        bar.SetPortCount(row.count);
        bar.SetClientCount(row.count);
        EXPECT_EQ(texts(), (std::vector<CString>{row.phones, row.ports, row.clients, _T("Server Running...")}));
        // Back to 0 for the next row's first check; the phone count needs no reset, as that row
        // overwrites it first.
        bar.SetPortCount(0);
        bar.SetClientCount(0);
    }
}

} // namespace TovikStatBarTest_test
