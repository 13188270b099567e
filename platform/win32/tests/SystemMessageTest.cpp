#include "win32/text/SystemMessage.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace SystemMessageTest_test {

// Exact texts, the COM facility wrapper, and codes without a text.
TEST(SystemMessage, Texts)
{
    struct Case {
        DWORD code;
        const char* text; // nullptr: no text
    } cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
        {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
        {0x80004005u, "Unspecified error\r\n"},
        {0x80070005u, "Access is denied.\r\n"}, // the Win32 facility answers the Win32 text
        {0x80070002u, "The system cannot find the file specified.\r\n"},
        {0x80071234u, nullptr}, // wraps a code without a text
        {7, nullptr},
        {0x20000000u, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::optional<std::string> text = platform::systemMessage(c.code);
        if (c.text) {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.text);
            // A line of our own takes the text without its line end.
            EXPECT_EQ(platform::systemMessageLine(c.code) + "\r\n", c.text);
        } else {
            EXPECT_FALSE(text.has_value());
            EXPECT_EQ(platform::systemMessageLine(c.code), "error " + std::to_string(c.code));
        }
    }
}

// Every error code the layer declares (waits aside) has a text, ending with CR LF and nowhere else.
TEST(SystemMessage, EveryDeclaredErrorHasText)
{
    std::ifstream header(ZELK_SOURCE_DIR "/platform/win32/Errors.h");
    ASSERT_TRUE(header.is_open());
    const std::string prefix = "constexpr DWORD ";
    std::string line;
    int checked = 0;
    while (std::getline(header, line)) {
        // constexpr DWORD <NAME> = <decimal>;
        size_t eq = line.find(" = ");
        if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) {
            continue;
        }
        std::string name = line.substr(prefix.size(), eq - prefix.size());
        std::string value = line.substr(eq + 3, line.find(';') - eq - 3);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || name == "INFINITE" ||
            name.rfind("WAIT_", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(name);
        std::optional<std::string> text = platform::systemMessage(static_cast<DWORD>(std::stoul(value)));
        ASSERT_TRUE(text.has_value());
        ASSERT_GE(text->size(), 3u);
        EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
        EXPECT_EQ(text->find_first_of("\r\n"), text->size() - 2);
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// The words of a failure for a user: the text without its line break, the number in brackets.
TEST(SystemMessage, ErrorTextNamesTheNumber)
{
    struct Case {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified. (2)"},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process. (32)"},
        {ERROR_DISK_FULL, "There is not enough space on the disk. (112)"},
        {7, "Unknown error (7)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::errorText(c.code), c.text);
    }
}

} // namespace SystemMessageTest_test
