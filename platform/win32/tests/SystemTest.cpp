/*
 * Checks the calls that describe the machine, the program and its modules, comparing several of
 * them with what the host itself reports. Names and paths are converted between native, narrow and
 * wide form before they are compared, and failures are told apart by the last error. The priority
 * class is lowered in a child role, whose exit code carries the verdict back.
 */
#include "win32/process/System.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Resources.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/text/SystemText.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace SystemTest_test {

TEST(System, ComputerNameFromTheHostName)
{
    // One longer than the length passed to gethostname and zeroed, so even a name that fills that
    // length ends with a null.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, HOST_NAME_MAX), 0);
    // Only the part before the first dot counts, cut to the longest computer name: a host called
    // alpha.lan gives "alpha", with its letters' case kept.
    std::string expected(host, std::strcspn(host, "."));
    expected = expected.substr(0, MAX_COMPUTERNAME_LENGTH); // as the system spells it
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    // size goes in as the room including the null and comes out as the length without it.
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(size, expected.size());

    char16_t wide[MAX_COMPUTERNAME_LENGTH + 1];
    size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(wide, &size));
    EXPECT_EQ(platform::toAnsi(wide), expected);

    // For a name of 5 characters, 5 goes in and 6 comes back: on failure the size becomes the room
    // needed, null included.
    DWORD small = static_cast<DWORD>(expected.size()); // no room for the NUL
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameA(name, &small));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, expected.size() + 1);
}

TEST(System, VersionNeedsItsRecordSize)
{
    OSVERSIONINFOW info{};
    SetLastError(0);
    // The zeroed record still has size 0, so the call refuses it; the same record passes once its
    // size is filled in.
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(GetVersionExW(nullptr));
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.szCSDVersion[0], u'\0');
}

TEST(System, ProgramFileAndProcessId)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));

    std::string expected = platform::toAnsi(platform::fromNative(ZelkTest::programPath()));
    char path[PATH_MAX];
    // A value other than 0 beforehand shows that a successful call resets the last error.
    SetLastError(123);
    ASSERT_EQ(GetModuleFileNameA(nullptr, path, PATH_MAX), expected.size());
    EXPECT_EQ(std::string(path), expected);
    EXPECT_EQ(path[0], '\\'); // Windows form
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    char16_t cut[5];
    // Room for five holds four characters and the null. The answer is the buffer size, not the
    // four characters copied, and together with the last error it marks a path cut short.
    EXPECT_EQ(GetModuleFileNameW(nullptr, cut, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(cut), platform::fromAnsi(expected.substr(0, 4)));

    void* library = ::dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(library, nullptr);
    // A module handle is the module's load address, as on Windows.
    HMODULE libm = platform::resources::moduleOf(::dlsym(library, "cos"));
    // A null handle would name the program itself, and the path check below would then look at the
    // wrong module.
    ASSERT_NE(libm, nullptr);
    ASSERT_GT(GetModuleFileNameA(libm, path, PATH_MAX), 0u);
    EXPECT_TRUE(std::string(path).ends_with("libm.so.6")) << path;
    ::dlclose(library);

    // The address of a local variable lies on the stack, in no loaded module.
    int notAModule = 0;
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), path, PATH_MAX), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A child role: lowers its own priority class to idle and answers 0 when the system shows it.
const ZelkTest::ChildRole priorityIdle("priority-idle", [](const std::string&) {
    // Three things must agree: the call's own result, the class read back, and the nice value the
    // kernel reports.
    bool set = SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    return set && GetPriorityClass(GetCurrentProcess()) == IDLE_PRIORITY_CLASS && ::getpriority(PRIO_PROCESS, 0) == 19
               ? 0
               : 1;
});

TEST(System, PriorityClass)
{
    // Declared before the child, and so destroyed after it.
    ZelkTest::StateRoot root;
    int old = 0;
    SetLastError(0);
    // An unknown class for a valid process is an invalid parameter, while a known class for
    // something that is no process handle is not supported. Neither call changes this process's
    // priority.
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(SetPriorityClass(reinterpret_cast<HANDLE>(&old), NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Lowering needs no privilege; a child does it, so that this process keeps its priority.
    ZelkTest::Child child("priority-idle", "");
    EXPECT_EQ(child.finish(), 0u);
}

} // namespace SystemTest_test
