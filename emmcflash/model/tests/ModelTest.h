// Shared pieces of the image model's tests: a temporary folder with Windows names, a context
// that records what a writer reports, file helpers and the digest of a byte range as md5sum
// computes it.
#pragma once

#include "BuildParamsBase.h"
#include "FileHandleAccess.h"
#include "ReportSpaceAllocator.h"

#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ModelTest {

// A temporary folder whose Windows names use backslashes; a folder's name ends with one.
class Folder : public ZelkTest::TempFolder {
public:
    std::u16string windows(const std::string& name = {}) const
    {
        std::u16string text = TempFolder::windows(name);
        for (char16_t& c : text) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return name.empty() || name.back() == '/' ? text + u"\\" : text;
    }
    // The content of a small file; a large one (a whole image written where it must not be)
    // only by its size, so that a failure reads and prints little.
    std::string readSmall(const std::string& name) const
    {
        const uintmax_t size = std::filesystem::file_size(native(name));
        return size <= 1024 * 1024 ? read(name) : "(" + std::to_string(size) + " bytes)";
    }
};

// Bytes that differ from position to position (and from those of another seed).
inline std::string pattern(size_t size, uint32_t seed = 1)
{
    std::string text(size, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        text[i] = char(x >> 23);
    }
    return text;
}

inline std::string hex(const std::array<uint8_t, 16>& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The output of a shell command.
inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// md5sum of count bytes of a file from offset, read by dd.
inline std::string md5sumOf(const std::string& path, uint64_t offset, uint64_t count)
{
    const std::string out = run("dd if='" + path + "' iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                                " count=" + std::to_string(count) + " status=none | md5sum");
    return out.substr(0, 32);
}

// The line a recording context keeps for a digest md5sum gives in hex.
inline std::u16string md5Line(const std::string& hexDigest)
{
    std::u16string line = u"md5: ";
    for (char c : hexDigest) {
        line += char16_t(std::toupper(c));
    }
    return line;
}

// A context that records everything a writer reports, one line each:
//   "text: ...", "error: ...", "md5: <32 upper-case hex digits>", "step".
// Progress percents go to their own list.
class RecordingParams : public CBuildParamsBase {
public:
    explicit RecordingParams(std::vector<std::u16string> searchPaths = {}, int64_t deviceSize = INT64_MAX)
        : searchPaths(std::move(searchPaths)),
          deviceSize(deviceSize),
          cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {}
    ~RecordingParams() override { CloseHandle(cancelEvent); }

    Lang::String GetDefaultPath() override { return {}; }
    HANDLE GetCancelEvent() override { return cancelEvent; }
    HWND GetWindowHandle() override { return window; }
    void SetOverallRange(uint32_t) override {}
    void StepOverall() override { lines.push_back(u"step"); }
    void ResetItemProgress() override { progress.clear(); }
    void SetItemProgress(uint32_t percent) override { progress.push_back(percent); }
    void ResetCancel() override
    {
        ResetEvent(cancelEvent);
        if (onStarted) {
            onStarted();
        }
    }
    uint32_t GetSectorSize() override { return sectorSize; }
    void ReportText(const Lang::String& text) override
    {
        if (onText) {
            onText(text);
        }
        if (!(quietWrites && text.starts_with(u"WriteFile position"))) {
            lines.push_back(u"text: " + text);
        }
    }
    void ReportDevice(const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&,
                      const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&) override
    {}
    void ReportMd5(const std::array<uint8_t, 16>& digest) override
    {
        std::u16string text;
        for (char c : hex(digest)) {
            text += char16_t(std::toupper(c));
        }
        lines.push_back(u"md5: " + text);
    }
    void ReportError(const Lang::String& text) override { lines.push_back(u"error: " + text); }
    std::vector<Lang::String> GetSearchPaths() override { return searchPaths; }
    DWORD GetWakeMask() override { return wakeMask; }
    int64_t GetDeviceSize() override { return deviceSize; }

    std::vector<std::u16string> searchPaths;
    int64_t deviceSize;
    uint32_t sectorSize = 512;
    HANDLE cancelEvent;
    HWND window = nullptr;
    DWORD wakeMask = 0;
    bool quietWrites = false;                          // leave out the "WriteFile position" lines
    std::function<void()> onStarted;                   // called when a transfer has started its reads
    std::function<void(const std::u16string&)> onText; // called with each text before it is kept
    std::vector<std::u16string> lines;
    std::vector<uint32_t> progress;
};

// A named pipe as a source: the test holds its write end, so reads pend until it writes.
class FifoSource {
public:
    explicit FifoSource(const ModelTest::Folder& folder) : path(folder.native("fifo"))
    {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("no fifo");
        }
        if (!source.Open(folder.windows("fifo"), GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
            throw std::runtime_error("fifo not opened");
        }
        writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) {
            throw std::runtime_error("no writer");
        }
    }
    ~FifoSource()
    {
        if (writer >= 0) {
            ::close(writer);
        }
    }

    std::string path;
    CFileHandleAccess source;
    int writer = -1;
};

// A named pipe as the destination that nobody reads: a write of more than the pipe holds pends.
class FifoDestination {
public:
    explicit FifoDestination(const ModelTest::Folder& folder)
    {
        const std::string path = folder.native("fifo");
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("no fifo");
        }
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (!destination.Open(folder.windows("fifo"), GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
            throw std::runtime_error("fifo not opened");
        }
    }
    ~FifoDestination() { ::close(reader); }

    CFileHandleAccess destination;
    int reader = -1;
};

// A report sink that keeps every line.
class RecordingSink : public CReportSpaceAllocator {
public:
    void Report(const Lang::String& text) override { lines.push_back(text); }
    std::vector<std::u16string> lines;

protected:
    int32_t ReportFormatted(const Lang::String& line) override
    {
        lines.push_back(line);
        return 0;
    }
};

// For messages of failed expectations.
inline std::string show(const std::vector<std::u16string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += platform::toUtf8(line) + "\n";
    }
    return text;
}

} // namespace ModelTest
