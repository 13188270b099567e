// ZelkConfigApp built with the renderer stays headless with ZELK_HEADLESS set, or without a
// display, and then connects and registers with the server as before.
#include "ClientProcess.h"
#include "ConfigAppProcess.h"
#include "ServerProcess.h"
#include "ServerSettings.h"
#include "testing/server/ServerEventWaiter.h"

#include "testing/TempFolder.h"

#include "com/Activation.h"
#include "com/Ref.h"
#include "com/rpc/RunFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace HeadlessConfigAppTest_test {

// An environment variable set (or removed) while it lives, put back after.
class EnvironmentChange {
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; the callers here pass
    // literals. A null value removes the variable.
    EnvironmentChange(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            // Copied before the change, as setenv or unsetenv may invalidate the pointer getenv
            // gave.
            m_old = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentChange()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    const char* m_name;
    // Empty when the variable was unset, which differs from set to an empty string: the destructor
    // then removes it again.
    std::optional<std::string> m_old;
};

TEST(HeadlessConfigApp, WithZelkHeadlessOrWithoutADisplayItRegistersWithTheServer)
{
    // Without a display to begin with, the first case would no longer test that ZELK_HEADLESS
    // overrides one.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test runs on a virtual X server";
    const struct {
        const char* what;
        const char* headless; // ZELK_HEADLESS, null: unset
        bool display;
    } cases[] = {{"ZELK_HEADLESS=1 with a display", "1", true}, {"no display", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::StateRoot root;
        // A failed ASSERT in the helper only leaves the helper, so the macro is needed to stop the
        // test too.
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::registerServerAndComponents(root));
        std::optional<ConfigAppTest::ConfigAppProcess> program;
        {
            // The changes last just for the launch: the block's end restores them in reverse
            // order, before the test goes on. A null here also clears a ZELK_HEADLESS inherited
            // from the test's own environment.
            EnvironmentChange headless("ZELK_HEADLESS", c.headless);
            EnvironmentChange display("DISPLAY", c.display ? std::getenv("DISPLAY") : nullptr);
            // Removed in both cases, so that DISPLAY alone decides whether there is a display.
            EnvironmentChange wayland("WAYLAND_DISPLAY", nullptr);
            program.emplace(root.path());
        }
        ASSERT_GT(program->pid(), 0);

        // The server the program's activation started, and its registry of clients.
        Com::Ref<ITovikServer> server;
        ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server)), S_OK);
        ASSERT_EQ(server->WaitForServerRunning(30000), S_OK);
        const auto servers = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
        // One entry shows that no second server was started, and makes front() below the process
        // to end.
        ASSERT_EQ(servers.size(), 1u);
        Com::Ref<ZelkTest::ServerEventWaiter> events;
        events.attach(new ZelkTest::ServerEventWaiter);
        ASSERT_EQ(ServerTest::advise(server.get(), events.get(), IID_ITovikServerEvents), S_OK);
        Com::Ref<ITovikResources> registry;
        ASSERT_EQ(server->GetITovikResources(&registry), S_OK);
        // A failed call gives -1, which matches neither the 1 nor the 0 waited for, so an error
        // cannot pass as a count.
        const auto clients = [&] {
            SHORT n = -1;
            return SUCCEEDED(registry->GetCategoryCount(accClient, &n)) ? n : SHORT(-1);
        };

        EXPECT_TRUE(events->waitUntil([&] { return clients() == 1; }))
            << "clients " << clients() << "; " << program->err;
        EXPECT_TRUE(program->running()) << program->err;
        program->signal(SIGTERM);
        EXPECT_EQ(program->finish(), 0) << program->err;
        EXPECT_TRUE(events->waitUntil([&] { return clients() == 0; })) << "clients " << clients();
        // The references are released while the server still runs, before it gets its signal.
        registry = nullptr;
        server = nullptr;
        ::kill(servers.front().process, SIGTERM);
        // Waited for, so that one case's server has ended before the next case begins.
        EXPECT_TRUE(ServerTest::waitForProcessEnd(servers.front().process)) << "the server did not end at SIGTERM";
    }
}

} // namespace HeadlessConfigAppTest_test
