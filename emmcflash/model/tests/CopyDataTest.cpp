/*
 * Runs CopyData on real files, a named pipe and a zero source, and compares its result, report
 * lines, digest, progress and the bytes left in the image. RecordingParams collects the lines in
 * order, marked "text: " or "error: ", so a changed wording or order fails a test. The pipe tests
 * build on the file fixture: their reads pend until a second thread writes data, sets the cancel
 * event or posts window messages.
 */
#include "ModelTest.h"

#include "CopyData.h"
#include "ExCopy.h"
#include "FileCopyParams.h"
#include "FileHandleAccess.h"
#include "Md5Context.h"
#include "ZeroReadAccess.h"

#include "Xtl/Format.h"

#include "win32/LastError.h"
#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace CopyDataTest_test {

constexpr uint64_t MiB = 1048576;

// Whole sectors stay as they are and 0 stays 0: 1 gives 512, 512 gives 512 and 513 gives 1024.
uint64_t roundUp(uint64_t n)
{
    return (n + 511) / 512 * 512;
}

// The "WriteFile position" (and rounding) lines of a transfer, in order.
std::vector<std::u16string> writeLines(uint64_t length, uint64_t destinationOffset)
{
    std::vector<std::u16string> lines;
    // For MiB + 1 bytes to offset 1536, position 0 gives one line of size 1048576. Position MiB
    // leaves a chunk of 1, which gives the rounding line and then a write of 512 at 0x100600.
    for (uint64_t position = 0; position < length; position += MiB) {
        const uint32_t chunk = uint32_t(std::min(MiB, length - position));
        // Only the last chunk can need rounding, because a full MiB is a multiple of 512.
        if (chunk % 512) {
            lines.push_back(Xtl::format(u"text: Write size %u rounded up to %u", chunk, uint32_t(roundUp(chunk))));
        }
        lines.push_back(Xtl::format(u"text: WriteFile position 0x%016I64x, size %u", destinationOffset + position,
                                    uint32_t(roundUp(chunk))));
    }
    return lines;
}

class CopyDataTest : public ::testing::Test {
protected:
    // Overlapped, because each request carries its own offset and completes through an event.
    bool openSource(CFileHandleAccess& file, const std::string& name)
    {
        return file.Open(folder.windows(name), GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    }
    bool openImage(CFileHandleAccess& file, const std::string& name)
    {
        return file.Open(folder.windows(name), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    }
    ModelTest::Folder folder;
};

TEST_F(CopyDataTest, CopiesTheRangeAndPadsToTheNextSector)
{
    // The lengths sit on both sides of the sector and chunk borders: 1 and 511 need padding, 512
    // and MiB need none, and MiB + 1 and 3 MiB + 1 leave a last chunk of one byte.
    const uint64_t lengths[] = {1, 511, 512, MiB, MiB + 1, 3 * MiB, 3 * MiB + 1};
    // Just long enough for the longest length read from the larger offset, 4097. The image is
    // longer than any padded region, so a write past the end would show.
    const std::string source = ModelTest::pattern(3 * MiB + 1 + 4097, 1);
    const std::string image = ModelTest::pattern(4 * MiB + 8192, 2);
    folder.write("source.bin", source);
    for (const uint64_t length : lengths) {
        // The source offset 4097 is not on a sector border, while the destination offset 1536 is
        // exactly three sectors.
        for (const uint64_t sourceOffset : {uint64_t(0), uint64_t(4097)}) {
            for (const uint64_t destinationOffset : {uint64_t(0), uint64_t(1536)}) {
                SCOPED_TRACE(testing::Message()
                             << "length " << length << " from " << sourceOffset << " to " << destinationOffset);
                // Written afresh for each combination, so bytes changed by the previous round
                // cannot hide a stray write.
                folder.write("image.bin", image);
                CFileHandleAccess in, out;
                ASSERT_TRUE(openSource(in, "source.bin"));
                ASSERT_TRUE(openImage(out, "image.bin"));
                ModelTest::RecordingParams context;
                Md5Context md5;
                EXPECT_EQ(CopyData(in, out, context, md5, length, destinationOffset, sourceOffset),
                          CopyResult::Complete);
                out.Close();
                EXPECT_EQ(context.lines, writeLines(length, destinationOffset)) << ModelTest::show(context.lines);
                // The digest covers the source bytes alone, not the zeros that pad the last
                // sector.
                EXPECT_EQ(ModelTest::hex(md5.Final()),
                          ModelTest::md5sumOf(folder.native("source.bin"), sourceOffset, length));

                const std::string written = folder.read("image.bin");
                ASSERT_EQ(written.size(), image.size());
                // One byte written to 1536 gives end 1537 and padded 2048, so 511 zeros are
                // expected between them.
                const uint64_t end = destinationOffset + length;
                const uint64_t padded = destinationOffset + roundUp(length);
                // The four comparisons cover the whole image in order: untouched bytes before,
                // copied bytes, zero padding, untouched bytes after. For a length of whole sectors
                // the padding part is empty.
                EXPECT_TRUE(written.compare(0, destinationOffset, image, 0, destinationOffset) == 0);
                EXPECT_TRUE(written.compare(destinationOffset, length, source, sourceOffset, length) == 0);
                EXPECT_EQ(written.substr(end, padded - end), std::string(padded - end, '\0'));
                EXPECT_TRUE(written.compare(padded, std::string::npos, image, padded) == 0);

                // Progress only grows, never passes 100 and ends at 100 once there are 100 bytes.
                for (size_t i = 1; i < context.progress.size(); ++i) {
                    EXPECT_LT(context.progress[i - 1], context.progress[i]);
                }
                // Of the lengths used here only 1 is below 100, and for it no progress call at all
                // is expected.
                if (length >= 100) {
                    ASSERT_FALSE(context.progress.empty());
                    EXPECT_EQ(context.progress.back(), 100u);
                } else {
                    EXPECT_TRUE(context.progress.empty());
                }
            }
        }
    }
}

TEST_F(CopyDataTest, NothingToCopyCompletesAtOnce)
{
    folder.write("image.bin", "keep");
    CFileHandleAccess out;
    ASSERT_TRUE(openImage(out, "image.bin"));
    CZeroReadAccess zeros(0);
    ModelTest::RecordingParams context;
    Md5Context md5;
    // The destination offset 4096 lies beyond the four bytes of the image, so any write would make
    // the file grow. The unchanged "keep" shows that there was none.
    EXPECT_EQ(CopyData(zeros, out, context, md5, 0, 4096, 0), CopyResult::Complete);
    EXPECT_TRUE(context.lines.empty()) << ModelTest::show(context.lines);
    EXPECT_EQ(ModelTest::hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
    out.Close();
    EXPECT_EQ(folder.read("image.bin"), "keep");
}

TEST_F(CopyDataTest, ASourceShorterThanTheLength)
{
    // The file holds 1.5 MiB. A second chunk at 0x100000 therefore gets only half of its 1048576
    // bytes, while a third chunk at 0x200000 starts past the end.
    folder.write("short.bin", ModelTest::pattern(MiB + MiB / 2));
    const struct {
        uint64_t length;
        std::vector<std::u16string> lines;
    } cases[] = {
        // The second chunk ends inside the file: its read completes short.
        {2 * MiB,
         {u"text: WriteFile position 0x0000000000000000, size 1048576",
          u"error: Failure during data transfer: ReadFile/final error 24 at offset 0x0000000000100000 size 1048576",
          u"text: The program issued a command but the command length is incorrect. (24)"}},
        // The third chunk starts at the end: its read fails at once, before any other is collected.
        {3 * MiB,
         {u"error: Failure during data transfer: ReadFile/initial error 38 at offset 0x0000000000200000 size 1048576",
          u"text: Reached the end of the file. (38)"}},
    };
    for (const auto& c : cases) {
        folder.write("image.bin", "");
        CFileHandleAccess in, out;
        ASSERT_TRUE(openSource(in, "short.bin"));
        ASSERT_TRUE(openImage(out, "image.bin"));
        ModelTest::RecordingParams context;
        Md5Context md5;
        // A failed request comes back as a result, not as an exception. The error line names the
        // call, the stage, the code and the place, and the text line after it gives the system's
        // message for that code.
        EXPECT_EQ(CopyData(in, out, context, md5, c.length, 0, 0), CopyResult::Failed);
        EXPECT_EQ(context.lines, c.lines) << ModelTest::show(context.lines);
    }
}

TEST(CopyFailureText, EachFailureMapsToTheTextsItIsReportedWith)
{
    // The two flags of CExCopy select the words: both true gives ReadFile/initial, both false
    // WriteFile/final. Only CExCopy has a system error code and so a detail text; the other
    // failures expect none. A thrown int and a null pointer share the text of a foreign exception.
    const struct {
        std::exception_ptr failure;
        std::u16string error;
        std::optional<std::u16string> detail;
    } cases[] = {
        {std::make_exception_ptr(CExCopy(true, true, 38, 0x200000, 1048576)),
         u"Failure during data transfer: ReadFile/initial error 38 at offset 0x0000000000200000 size 1048576",
         u"Reached the end of the file. (38)"},
        {std::make_exception_ptr(CExCopy(false, false, 5, 0, 512)),
         u"Failure during data transfer: WriteFile/final error 5 at offset 0x0000000000000000 size 512",
         u"Access is denied. (5)"},
        {std::make_exception_ptr(CExAssertBasic(4)), u"Internal error: wait called with no read/write objects queued",
         std::nullopt},
        {std::make_exception_ptr(CExAssertBasic(9)), u"Internal error: unknown error 9\n", std::nullopt},
        {std::make_exception_ptr(std::runtime_error("no memory")), u"Unknown exception", std::nullopt},
        {std::make_exception_ptr(7), u"Unknown exception", std::nullopt},
        {nullptr, u"Unknown exception", std::nullopt},
    };
    for (const auto& c : cases) {
        const CopyFailureText text = CopyFailureTextOf(c.failure);
        EXPECT_EQ(text.error, c.error);
        EXPECT_EQ(text.detail, c.detail) << ModelTest::show({text.error});
    }
}

// The ranges of a file within offset .. offset + length that hold data.
std::vector<std::pair<int64_t, int64_t>> dataRanges(CFileHandleAccess& file, uint64_t offset, uint64_t length)
{
    // Asks for up to 64 ranges and does not follow up on more, which is enough for a caller that
    // only looks at whether the list is empty. A query that fails gives an empty list as well.
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
    bool more = false;
    std::vector<std::pair<int64_t, int64_t>> found;
    if (file.GetDataRanges(offset, length, 64, ranges, more)) {
        for (const auto& range : ranges) {
            found.emplace_back(range.FileOffset.QuadPart, range.Length.QuadPart);
        }
    }
    return found;
}

TEST_F(CopyDataTest, HolesOfTheSourceAreZeroedWithTheBytesLinesAndDigestOfAPlainCopy)
{
    // 70 MiB and 700 bytes, with data at its start, in the middle of its fourth and fifth MiB,
    // and in its last MiB; holes elsewhere, one of them longer than a zero-out takes at once.
    const uint64_t size = 70 * MiB + 700;
    // A twin of the sparse file in memory: each extent goes into both, so the expected image can
    // be built without reading the file.
    std::string source(size, '\0');
    // The second extent ends exactly at 5 MiB and the third at 70 MiB + 700, the size of the file.
    // The hole between them runs from 5 MiB to 69 MiB + 4096, a little over 64 MiB.
    const struct {
        uint64_t at, length;
    } data[] = {{0, 4096}, {3 * MiB + 100, 2 * MiB - 100}, {69 * MiB + 4096, MiB - 4096 + 700}};
    const int fd = ::open(folder.native("sparse.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Only the extents are written. The gaps are skipped, which lets the file system keep them as
    // holes.
    for (const auto& d : data) {
        const std::string bytes = ModelTest::pattern(d.length, uint32_t(d.at));
        source.replace(d.at, d.length, bytes);
        ASSERT_EQ(::pwrite(fd, bytes.data(), d.length, off_t(d.at)), ssize_t(d.length));
    }
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    // The filler is not zero, so a hole that was skipped instead of zeroed would show up in the
    // image. With 72 MiB there are also bytes after the padded end in every case.
    const std::string before(72 * MiB, '\xA5');

    // The second case moves the data by 4096 bytes with both offsets on page borders. The last one
    // copies 1 MiB to 3 MiB of the source, which lies wholly in a hole.
    const struct {
        uint64_t sourceOffset, length, destinationOffset;
        bool zeroOuts; // the destination's holes are holes now, not written zeros
    } cases[] = {
        {0, size, 0, true},
        {4096, size - 4096, 8192, true},
        {0, size, 1536, false}, // not on a page of the destination: every chunk is written
        {MiB, 2 * MiB, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.sourceOffset << " to " << c.destinationOffset);
        folder.write("image.bin", before);
        CFileHandleAccess in, out;
        ASSERT_TRUE(openSource(in, "sparse.bin"));
        ASSERT_TRUE(openImage(out, "image.bin"));
        ModelTest::RecordingParams context;
        Md5Context md5;
        EXPECT_EQ(CopyData(in, out, context, md5, c.length, c.destinationOffset, c.sourceOffset), CopyResult::Complete);
        // The expected lines are those of a plain copy, so a zeroed chunk must still be reported
        // as a WriteFile. The digest likewise counts the zeros of the holes.
        EXPECT_EQ(context.lines, writeLines(c.length, c.destinationOffset)) << ModelTest::show(context.lines);
        EXPECT_EQ(ModelTest::hex(md5.Final()),
                  ModelTest::md5sumOf(folder.native("sparse.bin"), c.sourceOffset, c.length));
        ASSERT_FALSE(context.progress.empty());
        EXPECT_EQ(context.progress.back(), 100u);
        // The first hole of the case, 6 MiB into the source, is a hole of the image as well.
        const uint64_t hole = c.destinationOffset + 6 * MiB - c.sourceOffset;
        // The probe needs 6 MiB to 7 MiB of the source to be part of the copy, which rules out the
        // 2 MiB case. In the second case it looks at 8192 + 6 MiB - 4096, that is 6 MiB + 4096 of
        // the image.
        if (c.length > 7 * MiB) {
            EXPECT_EQ(dataRanges(out, hole, MiB).empty(), c.zeroOuts);
        }
        out.Close();

        std::string expected = before;
        // A copy up to the end of the source leaves 700 bytes for its last sectors; they round up
        // to 1024, so 324 zeros follow.
        expected.replace(c.destinationOffset, roundUp(c.length),
                         source.substr(c.sourceOffset, c.length) + std::string(roundUp(c.length) - c.length, '\0'));
        // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 72 MiB.
        EXPECT_TRUE(folder.read("image.bin") == expected);
    }
}

TEST_F(CopyDataTest, AContextThatShowsNoDigestHasNoneComputed)
{
    const std::string source = ModelTest::pattern(3 * MiB + 1, 5);
    folder.write("source.bin", source);
    folder.write("image.bin", "");
    CFileHandleAccess in, out;
    ASSERT_TRUE(openSource(in, "source.bin"));
    ASSERT_TRUE(openImage(out, "image.bin"));
    // This context shows no digest, so the Md5Context passed to CopyData must stay unfed although
    // every byte is copied. A caller may use the digest only when its context shows one.
    CFileCopyParams context({}, nullptr, int64_t(4 * MiB));
    Md5Context md5;
    EXPECT_EQ(CopyData(in, out, context, md5, source.size(), 0, 0), CopyResult::Complete);
    EXPECT_EQ(ModelTest::hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e"); // fed nothing
    out.Close();
    EXPECT_TRUE(folder.read("image.bin") == source + std::string(511, '\0'));
}

// Many more chunks than the engine has buffers, so each buffer is read, hashed and written
// again and again while the digest runs behind the writes: the bytes and the digest are those
// of the source. A cancel while the 20th chunk's write is reported ends the transfer there:
// the digest covers exactly the 20 chunks read and handed over before it.
TEST_F(CopyDataTest, ALongTransferWithItsDigestAndACancelInTheMiddle)
{
    // This makes 41 chunks. The last has 300 bytes and is padded with 212 zeros to 512.
    const uint64_t size = 40 * MiB + 300;
    folder.write("source.bin", ModelTest::pattern(size, 9));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "complete");
        folder.write("image.bin", "");
        CFileHandleAccess in, out;
        ASSERT_TRUE(openSource(in, "source.bin"));
        ASSERT_TRUE(openImage(out, "image.bin"));
        ModelTest::RecordingParams context;
        // Keeps the WriteFile lines out of the recorded list, as the short lists expected below
        // show, while onText still receives them for counting.
        context.quietWrites = true;
        int writes = 0;
        if (cancel) {
            context.onText = [&](const std::u16string& text) {
                // The count goes up only for WriteFile lines, because the increment stands after
                // the text test. The event is set from inside the report of the 20th write.
                if (text.starts_with(u"WriteFile position") && ++writes == 20) {
                    SetEvent(context.cancelEvent);
                }
            };
        }
        Md5Context md5;
        const CopyResult result = CopyData(in, out, context, md5, size, 0, 0);
        const std::string digest = ModelTest::hex(md5.Final());
        out.Close();
        if (cancel) {
            EXPECT_EQ(result, CopyResult::Cancelled);
            EXPECT_EQ(context.lines, std::vector<std::u16string>{u"text: Transfer cancelled"})
                << ModelTest::show(context.lines);
            EXPECT_EQ(digest, ModelTest::md5sumOf(folder.native("source.bin"), 0, 20 * MiB));
            const std::string written = folder.read("image.bin");
            // The last writes before the cancel may not have reached the file, so its size has
            // only an upper limit. Whatever was written must be the beginning of the source.
            EXPECT_LE(written.size(), 20 * MiB);
            EXPECT_TRUE(written == folder.read("source.bin").substr(0, written.size()));
        } else {
            EXPECT_EQ(result, CopyResult::Complete);
            EXPECT_EQ(context.lines, std::vector<std::u16string>{u"text: Write size 300 rounded up to 512"})
                << ModelTest::show(context.lines);
            EXPECT_EQ(digest, ModelTest::md5sumOf(folder.native("source.bin"), 0, size));
            EXPECT_TRUE(folder.read("image.bin") == folder.read("source.bin") + std::string(212, '\0'));
        }
    }
}

// A transfer from the pipe during which another thread runs whenStarted once the reads have
// been started (and pend).
CopyResult copyWhileAnotherThreadActs(ModelTest::FifoSource& fifo, CFileHandleAccess& out,
                                      ModelTest::RecordingParams& context, Md5Context& md5, uint64_t length,
                                      const std::function<void()>& whenStarted)
{
    // Manual-reset, so the signal is kept even if the reads start before the other thread begins
    // to wait.
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    context.onStarted = [&] { SetEvent(started); };
    std::thread other([&] {
        // If the reads have not started within 60 seconds, the action is skipped.
        if (WaitForSingleObject(started, 60000) == WAIT_OBJECT_0) {
            whenStarted();
        }
    });
    const CopyResult result = CopyData(fifo.source, out, context, md5, length, 0, 0);
    // The thread uses the event and the caller's action, so it must end before either goes away.
    // The callback is then cleared because it refers to a local handle, and the same context may
    // serve another transfer.
    other.join();
    context.onStarted = nullptr;
    CloseHandle(started);
    return result;
}

// A transfer from a named pipe into an empty image.
class PipeTransfer : public CopyDataTest {
protected:
    void SetUp() override
    {
        fifo = std::make_unique<ModelTest::FifoSource>(folder);
        folder.write("image.bin", "");
        // A fatal failure during set-up keeps the test body from running without an image.
        ASSERT_TRUE(openImage(out, "image.bin"));
    }
    // As a member of the derived fixture it is destroyed before the folder it was made from, which
    // belongs to the base.
    std::unique_ptr<ModelTest::FifoSource> fifo;
    CFileHandleAccess out;
};

TEST_F(PipeTransfer, APendingReadCompletesWhenDataArrives)
{
    const std::string data = ModelTest::pattern(1000, 7);
    ModelTest::RecordingParams context;
    Md5Context md5;
    const CopyResult result = copyWhileAnotherThreadActs(*fifo, out, context, md5, data.size(), [&] {
        // Until this write the pipe is empty, so the transfer can finish only if the engine picks
        // up a read that was pending.
        EXPECT_EQ(::write(fifo->writer, data.data(), data.size()), ssize_t(data.size()));
    });
    EXPECT_EQ(result, CopyResult::Complete);
    EXPECT_EQ(context.lines, writeLines(data.size(), 0)) << ModelTest::show(context.lines);
    // A pipe cannot be read a second time, so the same data goes into a file for the digest to be
    // compared with.
    folder.write("expected.bin", data);
    EXPECT_EQ(ModelTest::hex(md5.Final()), ModelTest::md5sumOf(folder.native("expected.bin"), 0, data.size()));
    out.Close();
    EXPECT_EQ(folder.read("image.bin"), data + std::string(24, '\0'));
}

TEST_F(PipeTransfer, ACancelWhileAReadPendsEndsTheTransfer)
{
    ModelTest::RecordingParams context;
    Md5Context md5;
    // The user cancels from elsewhere while the first read waits for data.
    const CopyResult result =
        copyWhileAnotherThreadActs(*fifo, out, context, md5, 3 * MiB, [&] { SetEvent(context.cancelEvent); });
    EXPECT_EQ(result, CopyResult::Cancelled);
    EXPECT_EQ(context.lines, std::vector<std::u16string>{u"text: Transfer cancelled"})
        << ModelTest::show(context.lines);
    // No chunk was finished before the cancel, so no percentage may have been reported.
    EXPECT_TRUE(context.progress.empty());
    // The next transfer starts afresh: the cancel is reset.
    ASSERT_EQ(::write(fifo->writer, "abc", 3), 3);
    // Cleared so that the comparison below sees the second transfer alone. A read left pending by
    // the cancelled transfer could take the three bytes, so this also checks that none was left.
    context.lines.clear();
    EXPECT_EQ(CopyData(fifo->source, out, context, md5, 3, 0, 0), CopyResult::Complete);
    EXPECT_EQ(context.lines, writeLines(3, 0)) << ModelTest::show(context.lines);
}

// Windows sends a window messages of its own, for instance on creation. Recording only the kinds
// posted by the test, with their neighbouring button messages, lets the lists be compared exactly.
bool isRecorded(UINT message)
{
    return message == WM_USER || (message >= WM_LBUTTONDOWN && message <= WM_LBUTTONDBLCLK) ||
           (message >= WM_NCLBUTTONDOWN && message <= WM_NCRBUTTONDBLCLK);
}

// Window procedures are plain functions that cannot capture a test's locals, so what they see and
// the event they set are kept at namespace scope. Nothing clears the lists, so another test that
// uses them must do so first.
std::vector<UINT> seenByOther;
std::vector<UINT> seenByButton;
HANDLE cancelOfButton = nullptr;

LRESULT otherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (isRecorded(message)) {
        seenByOther.push_back(message);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The cancel button: a click on it cancels.
LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (isRecorded(message)) {
        seenByButton.push_back(message);
    }
    // The cancel comes with the release of the button, so both posted messages must get through
    // before the transfer can end.
    if (message == WM_LBUTTONUP) {
        SetEvent(cancelOfButton);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const char16_t* className, WNDPROC procedure)
{
    WNDCLASSW c{};
    c.lpfnWndProc = procedure;
    c.lpszClassName = className;
    RegisterClassW(&c);
    // If the class could not be registered, creation gives a null handle, which the test checks
    // before going on.
    return CreateWindowExW(0, className, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(PipeTransfer, WaitsPumpMessagesAndDropClicksForOtherWindows)
{
    HWND other = makeWindow(u"CopyDataOtherWindow", otherProcedure);
    HWND button = makeWindow(u"CopyDataCancelButton", buttonProcedure);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(button, nullptr);
    ModelTest::RecordingParams context;
    // Lets the engine's waits wake for window messages as well as for its events. The window set
    // next is the one whose clicks are let through.
    context.wakeMask = QS_ALLINPUT;
    context.window = button;
    cancelOfButton = context.cancelEvent;
    Md5Context md5;
    // Both windows belong to this thread, which is busy inside CopyData, so the messages are
    // handled only if its waits pump them. No data is written to the pipe, which leaves the click
    // on the button as the only way for the transfer to end.
    const CopyResult result = copyWhileAnotherThreadActs(*fifo, out, context, md5, 3 * MiB, [&] {
        PostMessageW(other, WM_LBUTTONDOWN, 0, 0); // a click elsewhere: dropped
        PostMessageW(other, WM_USER, 0, 0);        // anything else: handled
        PostMessageW(other, WM_NCLBUTTONDBLCLK, 0, 0);
        PostMessageW(button, WM_LBUTTONDOWN, 0, 0); // the cancel button is clicked
        PostMessageW(button, WM_LBUTTONUP, 0, 0);
    });
    EXPECT_EQ(result, CopyResult::Cancelled);
    // The client click and the non-client double click are both missing, while WM_USER, posted
    // between them, arrives.
    EXPECT_EQ(seenByOther, std::vector<UINT>{WM_USER});
    EXPECT_EQ(seenByButton, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    MSG msg;
    // Dropped clicks must have been taken off the queue, not merely passed over. The check comes
    // before the windows are destroyed, as that would discard messages still waiting for them.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)); // nothing left behind
    DestroyWindow(button);
    DestroyWindow(other);
}

} // namespace CopyDataTest_test
