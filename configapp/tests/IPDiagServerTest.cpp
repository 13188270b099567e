// The IP Server page in process, over a configuration agent whose IIpServerConfig records the
// slots called: what the page sends when the check box is clicked (as a table of the choices),
// the input it refuses, the page without an agent, the server's modes as choices, the order of
// the reading slots, which controls the accept state enables, and the address text shown in
// the IP address control.
#include "IPDiagServer.h"
#include "FakeAgent.h"
#include "Resource.h"

#include "ui/tests/UiTest.h"

#include <memory>

namespace IPDiagServerTest_test {

using ConfigAppTest::ConnectedGlobals;
using ConfigAppTest::FakeAgent;
using Calls = std::vector<std::string>;

const platform::ui::DialogResource hostTemplate{
    732, {.caption = u"Main", .style = WS_POPUP | WS_CAPTION | WS_VISIBLE, .cx = 520, .cy = 300, .items = {}}};

// The page in a sheet of its own, shown at once.
struct Shown {
    CIPDiagServer page;
    CPropertySheet sheet;
};

class IpPageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Create(732)); }
    void TearDown() override
    {
        host.DestroyWindow();
        shown.reset();
        EXPECT_EQ(agent.references, 1u);
    }

    // A new page, read from the agent as it is now.
    CIPDiagServer& open()
    {
        if (shown) {
            shown->sheet.DestroyWindow();
        }
        shown = std::make_unique<Shown>();
        shown->sheet.AddPage(&shown->page);
        EXPECT_TRUE(shown->sheet.Create(&host));
        return shown->page;
    }
    HWND item(int id) const { return ::GetDlgItem(shown->page.m_hWnd, id); }
    void setText(int id, const char16_t* text) { SetDlgItemTextW(shown->page.m_hWnd, id, text); }
    // Checks one button of a radio group (0: none).
    void choose(int first, int last, int chosen)
    {
        for (int id = first; id <= last; ++id) {
            SendMessageW(item(id), BM_SETCHECK, id == chosen ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    bool checked(int id) const { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // The user clicks "Accept client connections".
    void clickAccept()
    {
        user->click(item(IDC_ACCEPT_CONNECTIONS));
        uitest::pump();
    }
    DWORD shownAddress(int* filled = nullptr) const
    {
        DWORD address = 0;
        int count =
            static_cast<int>(SendMessageW(item(IDC_IP_ADDRESS), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)));
        if (filled) {
            *filled = count;
        }
        return address;
    }

    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser();
    FakeAgent agent;
    ConnectedGlobals globals{&agent, nullptr};
    CDialog host;
    std::unique_ptr<Shown> shown;
};

TEST_F(IpPageTest, NotAcceptingProposesThePcAddressAndPort2500)
{
    agent.enabled = 0;
    CIPDiagServer& page = open();
    EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
    EXPECT_TRUE(checked(IDC_USE_PC_ADDRESS));
    EXPECT_FALSE(checked(IDC_USE_GIVEN_ADDRESS));
    EXPECT_FALSE(checked(IDC_USE_SYSTEM_PORT));
    EXPECT_TRUE(checked(IDC_USE_GIVEN_PORT));
    EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_NUMBER)), u"2500");
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_NAME)), u"");
    EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_IN_USE)), u"0");
    EXPECT_EQ(shownAddress(), CIPDiagServer::placeholderAddress);
    EXPECT_EQ(page.m_caption, "IP Server");
    // The first show reads the state at its start and at its activation.
    EXPECT_EQ(agent.calls, (Calls{"38", "38"}));
}

// The slots the click sends, in order, for each choice of address, port, check state and naming.
TEST_F(IpPageTest, ApplyingSendsThePortTheNamingAndTheStartOrStop)
{
    struct Row {
        const char* what;
        int address; // IDC_USE_PC_ADDRESS or IDC_USE_GIVEN_ADDRESS
        int port;    // IDC_USE_SYSTEM_PORT or IDC_USE_GIVEN_PORT
        const char16_t* number;
        bool start; // the click checks the box (else it unchecks it)
        int naming; // IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT, or 0 for neither
        Calls sent;
    };
    const Row rows[] = {
        {"PC, system port, start",
         IDC_USE_PC_ADDRESS,
         IDC_USE_SYSTEM_PORT,
         u"2500",
         true,
         IDC_NAME_BY_ADDRESS,
         {"41 0", "52 0", "39 1"}},
        {"PC, given port, start",
         IDC_USE_PC_ADDRESS,
         IDC_USE_GIVEN_PORT,
         u"2500",
         true,
         IDC_NAME_BY_ADDRESS_AND_PORT,
         {"41 2500", "52 1", "39 1"}},
        {"PC, given port, stop",
         IDC_USE_PC_ADDRESS,
         IDC_USE_GIVEN_PORT,
         u"2500",
         false,
         IDC_NAME_BY_ADDRESS,
         {"41 2500", "39 0"}},
        {"PC, system port, stop",
         IDC_USE_PC_ADDRESS,
         IDC_USE_SYSTEM_PORT,
         u"2500",
         false,
         IDC_NAME_BY_ADDRESS_AND_PORT,
         {"41 0", "39 0"}},
        {"given address, system port, start",
         IDC_USE_GIVEN_ADDRESS,
         IDC_USE_SYSTEM_PORT,
         u"3000",
         true,
         IDC_NAME_BY_ADDRESS_AND_PORT,
         {"41 0", "52 1", "45 127.0.0.1 0"}},
        {"given address, given port, start",
         IDC_USE_GIVEN_ADDRESS,
         IDC_USE_GIVEN_PORT,
         u"3000",
         true,
         IDC_NAME_BY_ADDRESS,
         {"41 3000", "52 0", "45 127.0.0.1 3000"}},
        {"given address, given port 0, start",
         IDC_USE_GIVEN_ADDRESS,
         IDC_USE_GIVEN_PORT,
         u"0",
         true,
         IDC_NAME_BY_ADDRESS,
         {"41 0", "52 0", "45 127.0.0.1 0"}},
        {"given address, system port, stop",
         IDC_USE_GIVEN_ADDRESS,
         IDC_USE_SYSTEM_PORT,
         u"3000",
         false,
         IDC_NAME_BY_ADDRESS,
         {"41 0", "39 0"}},
        {"given address, given port, stop",
         IDC_USE_GIVEN_ADDRESS,
         IDC_USE_GIVEN_PORT,
         u"3000",
         false,
         IDC_NAME_BY_ADDRESS_AND_PORT,
         {"41 3000", "39 0"}},
        {"no naming button checked, start",
         IDC_USE_PC_ADDRESS,
         IDC_USE_SYSTEM_PORT,
         u"2500",
         true,
         0,
         {"41 0", "52 -1", "39 1"}},
    };
    for (const Row& row : rows) {
        open();
        choose(IDC_USE_PC_ADDRESS, IDC_USE_GIVEN_ADDRESS, row.address);
        choose(IDC_USE_SYSTEM_PORT, IDC_USE_GIVEN_PORT, row.port);
        choose(IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT, row.naming);
        setText(IDC_PORT_NUMBER, row.number);
        SendMessageW(item(IDC_IP_ADDRESS), IPM_SETADDRESS, 0, static_cast<LPARAM>(MAKEIPADDRESS(127, 0, 0, 1)));
        SendMessageW(item(IDC_ACCEPT_CONNECTIONS), BM_SETCHECK, row.start ? BST_UNCHECKED : BST_CHECKED, 0);
        agent.calls.clear();
        clickAccept();
        EXPECT_EQ(agent.calls, row.sent) << row.what;
        // The page does not read back; the box shows what the user gave it.
        EXPECT_EQ(checked(IDC_ACCEPT_CONNECTIONS), row.start) << row.what;
    }
}

TEST_F(IpPageTest, AStartTheServerRefusesIsReportedAndTheBoxStaysUntilTheNextRead)
{
    agent.startAnswer = E_FAIL;
    CIPDiagServer& page = open();
    user->expectMessageBox(IDOK, u"Failed to change TCP/IP server state - error number 0x80004005");
    clickAccept();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    EXPECT_TRUE(checked(IDC_ACCEPT_CONNECTIONS));
    page.Refresh();
    EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
}

TEST_F(IpPageTest, ABadPortIsRefusedBeforeAnyCall)
{
    const struct {
        const char16_t* port;
        const char16_t* message;
    } rows[] = {{u"65536", u"from 0 to 65535"}, {u"abc", u"whole number"}, {u"-1", u"whole number"}};
    CIPDiagServer& page = open();
    for (const auto& row : rows) {
        setText(IDC_PORT_NUMBER, row.port);
        SendMessageW(item(IDC_ACCEPT_CONNECTIONS), BM_SETCHECK, BST_UNCHECKED, 0);
        agent.calls.clear();
        user->expectMessageBox(IDOK, row.message);
        clickAccept();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        EXPECT_TRUE(agent.calls.empty()) << platform::toAnsi(row.port);
        EXPECT_EQ(page.m_port, 2500u);
        EXPECT_FALSE(page.m_accept);
    }
}

// Without an agent, or with one that has no IP server, the page shows nothing and cannot start.
TEST_F(IpPageTest, WithoutTheInterfaceTheFieldsAreEmptyAndTheBoxCannotBeChecked)
{
    for (bool hasAgent : {false, true}) {
        g_pConfigAgent = hasAgent ? &agent : nullptr;
        agent.offersIpServer = false;
        agent.enabled = 1;
        CIPDiagServer& page = open();
        EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
        EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_NAME)), u"");
        EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"");
        EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_IN_USE)), u"0");
        user->expectMessageBox(IDOK, hasAgent ? u"Failed to connect to server. The configuration agent has no IP "
                                                u"server settings."
                                              : u"Failed to connect to server. No ZELK Server is connected.");
        clickAccept();
        EXPECT_EQ(user->expectationsLeft(), 0u);
        EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
        EXPECT_FALSE(page.m_accept);
        EXPECT_TRUE(agent.calls.empty());
    }
}

// The server's mode as the two choices; a mode the table does not know leaves them.
TEST_F(IpPageTest, TheModeSetsTheAddressAndPortChoices)
{
    agent.enabled = 1;
    CIPDiagServer& page = open();
    const struct {
        LONG mode;
        int address; // -1: as before
        int port;
    } rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 1, 0}, {4, 1, 1}, {7, -1, -1}, {-1, -1, -1}};
    for (const auto& row : rows) {
        for (int before : {0, 1}) {
            agent.mode = row.mode;
            page.m_addressChoice = before;
            page.m_portChoice = before;
            page.Refresh();
            const int address = row.address < 0 ? before : row.address;
            const int port = row.port < 0 ? before : row.port;
            EXPECT_EQ(page.m_addressChoice, address) << row.mode;
            EXPECT_EQ(page.m_portChoice, port) << row.mode;
            EXPECT_EQ(checked(address ? IDC_USE_GIVEN_ADDRESS : IDC_USE_PC_ADDRESS), true) << row.mode;
            EXPECT_EQ(checked(port ? IDC_USE_GIVEN_PORT : IDC_USE_SYSTEM_PORT), true) << row.mode;
        }
    }
}

TEST_F(IpPageTest, LoadSettingsReadsInOrderAndKeepsWhatWasReadBeforeAFailure)
{
    agent.enabled = 1;
    agent.mode = 4;
    agent.actualPort = 4100;
    agent.address = u"10.0.0.9";
    agent.name = u"bench-pc";
    agent.port = 4100;
    agent.naming = 1;
    CIPDiagServer& page = open();
    agent.calls.clear();
    page.Refresh();
    EXPECT_EQ(agent.calls, (Calls{"38", "48", "43", "42", "44", "40", "51"}));
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"10.0.0.9");
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_NAME)), u"bench-pc");
    EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_IN_USE)), u"4100");
    EXPECT_TRUE(checked(IDC_NAME_BY_ADDRESS_AND_PORT));

    // Slot 42 fails: the mode and the port in use are the new ones, the rest what it was.
    agent.failingSlot = 42;
    agent.mode = 1;
    agent.actualPort = 5200;
    agent.address = u"10.0.0.10";
    agent.name = u"other-pc";
    agent.port = 7;
    agent.naming = 0;
    agent.calls.clear();
    page.Refresh();
    EXPECT_EQ(agent.calls, (Calls{"38", "48", "43", "42"}));
    EXPECT_EQ(page.m_addressChoice, 0);
    EXPECT_EQ(page.m_portInUse, 5200u);
    EXPECT_EQ(page.m_serverAddress, "10.0.0.9");
    EXPECT_EQ(page.m_serverName, "bench-pc");
    EXPECT_EQ(page.m_port, 4100u);
    EXPECT_EQ(page.m_namingChoice, 1);

    // A failed slot 38 reads as no server: empty fields, the box unchecked.
    agent.failingSlot = 38;
    page.Refresh();
    EXPECT_FALSE(page.m_accept);
    EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_NAME)), u"");
}

TEST_F(IpPageTest, TheSettingsAreEnabledExactlyWhileNotAccepting)
{
    const int settings[] = {IDC_USE_PC_ADDRESS,  IDC_USE_GIVEN_ADDRESS,       IDC_IP_ADDRESS,
                            IDC_USE_SYSTEM_PORT, IDC_USE_GIVEN_PORT,          IDC_PORT_NUMBER,
                            IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT};
    const int alwaysEnabled[] = {IDC_ACCEPT_CONNECTIONS, IDC_SERVER_NAME, IDC_SERVER_ADDRESS, IDC_PORT_IN_USE};
    CIPDiagServer& page = open();
    for (LONG accepting : {1, 0, 1}) {
        agent.enabled = accepting;
        page.Refresh();
        for (int id : settings) {
            EXPECT_EQ(IsWindowEnabled(item(id)) != FALSE, accepting == 0) << id << " accepting " << accepting;
        }
        for (int id : alwaysEnabled) {
            EXPECT_TRUE(IsWindowEnabled(item(id))) << id << " accepting " << accepting;
        }
    }
}

// The address the server reports, as the IP address control shows it with a given address.
TEST_F(IpPageTest, TheAddressTextFillsTheControlByItsLowBytes)
{
    const struct {
        const char16_t* text;
        int filled;
        DWORD shown;
    } rows[] = {
        {u"10.1.2.3", 4, 0x0A010203},
        {u"1.2.3", 0, 0},
        {u"300.1.1.1", 4, MAKEIPADDRESS(44, 1, 1, 1)},
        {u"", 0, 0},
    };
    agent.enabled = 1;
    agent.mode = 3;
    for (const auto& row : rows) {
        agent.address = row.text;
        open();
        int filled = -1;
        EXPECT_EQ(shownAddress(&filled), row.shown) << platform::toAnsi(row.text);
        EXPECT_EQ(filled, row.filled) << platform::toAnsi(row.text);
    }
}

// A listener on the wildcard address is shown as accepting on all addresses, not as 0.0.0.0;
// a given wildcard address still fills the address control.
TEST_F(IpPageTest, TheWildcardAddressIsShownAsAllAddresses)
{
    agent.enabled = 1;
    agent.address = u"0.0.0.0";
    for (LONG mode : {1, 2}) {
        agent.mode = mode;
        open();
        EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"all addresses") << mode;
        EXPECT_EQ(shownAddress(), CIPDiagServer::placeholderAddress) << mode;
    }
    agent.mode = 3;
    open();
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"all addresses");
    int filled = -1;
    EXPECT_EQ(shownAddress(&filled), 0u);
    EXPECT_EQ(filled, 4);

    // A real address is shown as it is.
    agent.address = u"10.0.0.9";
    CIPDiagServer& page = open();
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"10.0.0.9");
    // And reading again after the listener moved to the wildcard changes the text.
    agent.address = u"0.0.0.0";
    page.Refresh();
    EXPECT_EQ(platform::ui::windowText(item(IDC_SERVER_ADDRESS)), u"all addresses");
}

} // namespace IPDiagServerTest_test
