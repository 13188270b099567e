// A system error's message keeps the CR LF that the system puts at its end; each place that shows
// one in a line of its own (the error stream, the events log, the port text file's failure, a
// ZelkReg message) shows it without that line break: no stray CR, no blank line after it.
#include "ServerProcess.h"

#include "testing/TempFolder.h"

#include "PortConfigMap.h"
#include "Win32/Exception.h"
#include "Zelk/Client/Logger.h"
#include "win32/Errors.h"
#include "win32/process/ProgramStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace SystemTextLinesTest_test {

// The line of `text` that holds `part`, without its line feed ("" when none does).
std::string lineWith(const std::string& text, const std::string& part)
{
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

TEST(SystemTextLines, EachPlaceThatShowsASystemTextShowsItWithoutItsLineBreak)
{
    ZelkTest::TempFolder folder;
    const std::string missing = folder.native("missing");
    const std::string notFound = "The system cannot find the path specified.";
    struct Row {
        const char* place;
        std::function<std::string()> written; // what the place wrote
        std::string line;                     // the line that shows the system's text, as it is written
    };
    const Row rows[] = {
        {"a program's last word (guardedMain)",
         [] {
             ::testing::internal::CaptureStderr();
             platform::guardedMain("SystemTextLines", []() -> int { throw Win32::Exception(ERROR_ACCESS_DENIED); });
             return ::testing::internal::GetCapturedStderr();
         },
         "SystemTextLines: Access is denied."},
        {"the events log (an exception logged)",
         [] {
             Zelk::Client::Logger::getInstance()->logException(
                 Win32::Exception(ERROR_ACCESS_DENIED, Lang::StringArg("SystemTextLines(1) : here")));
             return ServerTest::readFile(Zelk::Client::Logger::filePath());
         },
         "SystemTextLines(1) : here\tException\tAccess is denied.\t"},
        {"the port text file's save", [&] { return CPortConfigMap().save(missing + "/ZELK_Server.ini"); },
         "reading the path: " + notFound},
        {"ZelkReg's export",
         [&] {
             ZelkTest::StateRoot root;
             return ServerTest::runCapturing(
                        root, (std::filesystem::path(ServerTest::serverProgram).parent_path() / "ZelkReg").string(),
                        {"export", "HKLM\\SOFTWARE", missing + "/x.reg"})
                 .err;
         },
         "ZelkReg: " + missing + "/x.reg cannot be written (" + notFound + "); it was left as it was"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.place);
        const std::string written = row.written();
        const std::string line = lineWith(written, row.line);
        EXPECT_EQ(line.substr(0, row.line.size()), row.line) << written;
        EXPECT_EQ(line.find('\r'), std::string::npos) << written;
    }
}

} // namespace SystemTextLinesTest_test
