/*
 * Packs an open's access, share mode and path into the single string a child role receives, and
 * unpacks it in the child, which holds the file between two bytes of the parent's dialogue.
 */
#include "testing/FileHold.h"

#include "testing/Child.h"

#include "win32/files/FileApi.h"
#include "win32/text/Utf8.h"

namespace ZelkTest {

std::string holdFileArgument(DWORD access, DWORD share, const std::string& path)
{
    return std::to_string(access) + " " + std::to_string(share) + " " + path;
}

int holdFileRole(const std::string& argument)
{
    // The path is everything after the second space, so it may contain spaces: "2147483648 0
    // /tmp/a b" gives access 2147483648, share 0 and "/tmp/a b".
    const size_t first = argument.find(' ');
    const size_t second = argument.find(' ', first + 1);
    const DWORD access = DWORD(std::stoul(argument.substr(0, first)));
    const DWORD share = DWORD(std::stoul(argument.substr(first + 1, second - first - 1)));
    const std::u16string path = platform::fromUtf8(argument.substr(second + 1));
    const HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    toParent(file == INVALID_HANDLE_VALUE ? 'F' : 'O');
    fromParent();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return 0;
}

} // namespace ZelkTest
