// What a program chooses at start-up (attachDesktop): real windows only with a display and
// without ZELK_HEADLESS; a display that refuses leaves it headless with one line on standard
// error. Each case runs in a child process, since the toolkit starts once a process.
#include "ui/wx/Desktop.h"

#include "testing/Child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace AttachTest_test {

// Sets the environment as the argument says, attaches, and tells the parent whether it attached
// ('A' or 'H') and how many lines it wrote on standard error ('0' + lines).
int attachRole(const std::string& setting)
{
    if (setting == "headless") {
        ::setenv("ZELK_HEADLESS", "1", 1);
    } else {
        ::unsetenv("ZELK_HEADLESS");
    }
    if (setting == "none") {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    } else if (setting == "refused") {
        ::setenv("DISPLAY", ":4093", 1); // no server there
        ::unsetenv("WAYLAND_DISPLAY");
    }
    const int errors = ::memfd_create("stderr", 0);
    const int saved = ::dup(2);
    ::dup2(errors, 2);
    bool attached = platform::ui::wx::attachDesktop("ZelkTest") != nullptr;
    ::dup2(saved, 2);
    std::string written(4096, '\0');
    const ssize_t length = ::pread(errors, written.data(), written.size(), 0);
    written.resize(length > 0 ? static_cast<size_t>(length) : 0);
    ZelkTest::toParent(attached ? 'A' : 'H');
    ZelkTest::toParent(static_cast<char>('0' + std::count(written.begin(), written.end(), '\n')));
    return 0;
}
const ZelkTest::ChildRole attach("desktop-attach", attachRole);

TEST(DesktopAttach, OnlyWithADisplayAndWithoutZelkHeadless)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test runs on a virtual X server";
    const struct {
        const char* setting;
        char attached;
        char lines;
    } cases[] = {
        {"present", 'A', '0'},
        {"headless", 'H', '0'},
        {"none", 'H', '0'},
        {"refused", 'H', '1'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ZelkTest::Child child("desktop-attach", c.setting);
        EXPECT_EQ(child.receive(), c.attached);
        EXPECT_EQ(child.receive(), c.lines);
        EXPECT_EQ(child.finish(), 0u);
    }
}

} // namespace AttachTest_test
