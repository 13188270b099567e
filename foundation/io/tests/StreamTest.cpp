/*
 * Checks the stream layers by placing them over a recording fake and comparing the calls that
 * reach it with the calls made above. The fake shows how large the reads and writes were, where
 * its position stands, and how often it was flushed or closed. Filters and adapters hold a counted
 * reference to the next stream, and close both closes that stream and lets it go. Most expected
 * numbers follow from the buffer sizes: 4096 bytes in most buffer tests and 512 characters in the
 * standard stream adapter.
 */
#include "StreamFakes.h"

#include "System/Io/BasicStreamBuffer.h"
#include "Xtl/NewlineStreamFilter.h"
#include "Xtl/StdStreamBufferAdapter.h"
#include "Xtl/TextStreamAdapter.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>

namespace StreamTest_test {

using IoTest::counting;
using IoTest::RecordingStream;
using ByteFake = RecordingStream<unsigned char>;
using TextFake = RecordingStream<char>;
using Buffer = System::Io::BasicStreamBuffer<unsigned char>;
using Filter = System::Io::BasicStreamFilter<unsigned char>;

Rc::Pointer<ByteFake> byteFake(size_t size = 0)
{
    return Rc::Heap<ByteFake>::create(counting(size));
}

Rc::Pointer<TextFake> textFake()
{
    return Rc::Heap<TextFake>::create();
}

// Turns a braced list into a vector. The call's parentheses also protect the commas, at which
// EXPECT_EQ would otherwise split its arguments.
std::vector<size_t> sizes(std::initializer_list<size_t> list)
{
    return list;
}

// ---------------------------------------------------------------------------------------
// Construction failures.

TEST(StreamFilter, NullNextStreamIsRefused)
{
    // Written as try and catch instead of EXPECT_THROW because the message is checked too. FAIL
    // leaves the test at once if nothing is thrown.
    try {
        Rc::Heap<Filter>::create(nullptr);
        FAIL() << "no exception";
    } catch (const Lang::NullPointerException& e) {
        EXPECT_STREQ(e.what(), "Output stream pointer is NULL");
    }
    try {
        Rc::Heap<Buffer>::create(nullptr, 4096);
        FAIL() << "no exception";
    } catch (const Lang::NullPointerException& e) {
        EXPECT_STREQ(e.what(), "Output stream pointer is NULL");
    }
    try {
        Rc::Heap<Buffer>::create(byteFake(), 0);
        FAIL() << "no exception";
    } catch (const Lang::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Buffer size (0) out of range");
    }
}

TEST(StreamFilter, PassesCallsOnAndCloseLetsTheNextStreamGo)
{
    auto fake = byteFake(10);
    {
        auto filter = Rc::Heap<Filter>::create(fake);
        unsigned char bytes[4];
        EXPECT_EQ(filter->read(bytes, 4), 4u);
        // The read moved the position to 4, and origin 1 adds 2 to it, giving 6.
        EXPECT_EQ(filter->seek(2, 1), 6);
        filter->setSize(8);
        EXPECT_EQ(fake->data.size(), 8u);
        // One reference is held here and one by the filter; close gives the filter's back, which
        // makes it 1.
        EXPECT_EQ(fake->getRefCount(), 2);
        filter->close();
        EXPECT_EQ(fake->closes, 1);
        EXPECT_EQ(fake->getRefCount(), 1);
        // With the next stream gone, a call has nowhere to go and throws.
        EXPECT_THROW(filter->flush(), Lang::NullPointerException);
        filter->close(); // closing twice does nothing
        EXPECT_EQ(fake->closes, 1);
    }
    auto kept = byteFake();
    Rc::Heap<Filter>::create(kept); // destroyed at once: released, not closed
    EXPECT_EQ(kept->closes, 0);
    EXPECT_EQ(kept->getRefCount(), 1);
}

// ---------------------------------------------------------------------------------------
// The buffer's read and write algorithms.

TEST(StreamBuffer, LargeReadGoesDirectThenReadsOneBufferAhead)
{
    auto fake = byteFake(20000);
    auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
    std::vector<unsigned char> out(10000);
    EXPECT_EQ(buffer->read(out.data(), out.size()), 10000u);
    // 10000 bytes hold two whole buffers, so 8192 go straight to the caller. The missing 1808 come
    // out of one full read of 4096, which leaves 2288 bytes waiting.
    EXPECT_EQ(fake->reads, sizes({8192, 4096}));
    EXPECT_EQ(out, counting(10000));

    // The next 2288 bytes of the read-ahead come without a call.
    std::vector<unsigned char> more(2288);
    EXPECT_EQ(buffer->read(more.data(), more.size()), 2288u);
    EXPECT_EQ(fake->reads.size(), 2u);
    // Shows that the data goes on without a gap: byte 10000 has the value 16, and byte 12287, the
    // last one buffered, has 255.
    EXPECT_EQ(more.front(), static_cast<unsigned char>(10000 % 256));
    EXPECT_EQ(more.back(), static_cast<unsigned char>(12287 % 256));
}

TEST(StreamBuffer, ReadsStopAtTheEndOfTheData)
{
    struct Case {
        size_t available;
        size_t asked;
        size_t delivered;
        // The sizes asked of the fake. A short answer ends the read, so 5000 available bytes take
        // one call of 8192 and no second one.
        std::vector<size_t> reads;
    };
    const Case cases[] = {
        {5000, 10000, 5000, {8192}}, // the direct read comes back short
        {100, 10, 10, {4096}},       // one read-ahead
        {0, 10, 0, {4096}},
        {8192, 8192, 8192, {8192}},
    };
    for (const Case& c : cases) {
        auto fake = byteFake(c.available);
        auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
        std::vector<unsigned char> out(c.asked);
        EXPECT_EQ(buffer->read(out.data(), out.size()), c.delivered) << c.available << "/" << c.asked;
        EXPECT_EQ(fake->reads, c.reads) << c.available << "/" << c.asked;
        unsigned char rest[16];
        // Only where the first read took all there was must the next one give 0. In the row
        // 100/10, 90 bytes are still waiting in the buffer.
        if (c.delivered == c.available) {
            EXPECT_EQ(buffer->read(rest, sizeof rest), 0u);
        }
    }
}

TEST(StreamBuffer, LargeWritesBypassTheBufferInWholeMultiples)
{
    auto fake = byteFake();
    auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
    const auto data = counting(10100);
    // 100 bytes fit into the buffer, so nothing goes out yet.
    EXPECT_EQ(buffer->write(data.data(), 100), 100u);
    EXPECT_TRUE(fake->writes.empty());
    // 3996 fill the buffer, which goes out; 4096 go direct; 1908 stay behind.
    EXPECT_EQ(buffer->write(data.data() + 100, 10000), 10000u);
    EXPECT_EQ(fake->writes, sizes({4096, 4096}));
    buffer->flush();
    EXPECT_EQ(fake->writes, sizes({4096, 4096, 1908}));
    EXPECT_EQ(fake->flushes, 1);
    EXPECT_EQ(fake->data, data);
}

TEST(StreamBuffer, PendingDataReachesAStreamThatTakesLittleAtATime)
{
    auto fake = byteFake();
    // The 3000 bytes fit into the buffer and go out only on flush. As the fake takes 1000 at a
    // time, flush has to go on from where the last write stopped until nothing is left.
    fake->writeLimit = 1000;
    auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
    const auto data = counting(3000);
    buffer->write(data.data(), data.size());
    buffer->flush();
    EXPECT_EQ(fake->data, data);

    // A stream that takes nothing makes no progress, so flush must give up with an exception
    // instead of trying forever.
    fake->writeLimit = 0;
    buffer->write(data.data(), 1);
    try {
        buffer->flush();
        FAIL() << "no exception";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "Stream write failed");
    }
}

TEST(StreamBuffer, NullDataPointersAreRefused)
{
    auto buffer = Rc::Heap<Buffer>::create(byteFake(), 16);
    try {
        buffer->read(nullptr, 1);
        FAIL() << "no exception";
    } catch (const Lang::NullPointerException& e) {
        EXPECT_STREQ(e.what(), "Output data pointer is null");
    }
    try {
        buffer->write(nullptr, 1);
        FAIL() << "no exception";
    } catch (const Lang::NullPointerException& e) {
        EXPECT_STREQ(e.what(), "Input data pointer is null");
    }
}

TEST(StreamBuffer, PositionsCountTheBufferedData)
{
    auto fake = byteFake(20000);
    auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
    unsigned char bytes[10];
    buffer->read(bytes, 10);
    EXPECT_EQ(fake->position, 4096u);
    // The fake stands at 4096 but the caller has read only 10 bytes; the 4086 unread ones in the
    // buffer are subtracted.
    EXPECT_EQ(buffer->seek(0, 1), 10);
    EXPECT_EQ(buffer->seek(5, 1), 15); // relative to what the caller has read
    buffer->read(bytes, 1);
    EXPECT_EQ(bytes[0], 15);

    EXPECT_EQ(buffer->seek(100, 0), 100);
    const unsigned char out[7] = {1, 2, 3, 4, 5, 6, 7};
    buffer->write(out, 7);
    // Here the pending bytes are added: the fake stands at 100 and 7 bytes wait, which makes 107.
    EXPECT_EQ(buffer->seek(0, 1), 107);
    EXPECT_EQ(fake->position, 100u); // nothing written by the query
    // A real move writes the pending bytes out first, at 100 to 106, so the last of them, 7, is
    // found at 106.
    EXPECT_EQ(buffer->seek(0, 2), 20000);
    EXPECT_EQ(fake->data[106], 7);
}

TEST(StreamBuffer, CloseAndDestructionWritePendingDataAndCloseTheChain)
{
    auto fake = byteFake();
    const auto data = counting(50);
    {
        auto buffer = Rc::Heap<Buffer>::create(fake, 4096);
        buffer->write(data.data(), data.size());
    }
    EXPECT_EQ(fake->data, data);
    EXPECT_EQ(fake->closes, 1);

    // Failures while closing are dropped.
    auto failing = byteFake();
    failing->failWrite = true;
    failing->failClose = true;
    auto buffer = Rc::Heap<Buffer>::create(failing, 4096);
    buffer->write(data.data(), data.size());
    EXPECT_NO_THROW(buffer->close());
    // The failed write of the pending data must not keep the next stream from being closed.
    EXPECT_EQ(failing->closes, 1);
    EXPECT_THROW(buffer->seek(0, 0), Lang::NullPointerException);
}

// ---------------------------------------------------------------------------------------
// Text streams.

TEST(TextStreamAdapter, PassesBytesAsCharacters)
{
    auto fake = byteFake();
    auto adapter = Rc::Heap<Xtl::TextStreamAdapter>::create(fake);
    // The literal has nine characters, so the length 10 takes its terminating null along. That
    // null, the byte 80 and the text that looks like a character reference all pass unchanged.
    EXPECT_EQ(adapter->write("\x80&#x4E2D;", 10), 10u);
    EXPECT_EQ(fake->text(),
              std::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>("\x80&#x4E2D;"), 10));
    EXPECT_EQ(adapter->seek(1, 0), 1);
    char c[2];
    EXPECT_EQ(adapter->read(c, 2), 2u);
    EXPECT_EQ(std::string(c, 2), "&#");
    adapter->close();
    EXPECT_EQ(fake->closes, 1);
    EXPECT_THROW(adapter->flush(), Lang::NullPointerException);

    // Unlike the filter, the adapter accepts a null stream when created and throws only when it is
    // used.
    auto empty = Rc::Heap<Xtl::TextStreamAdapter>::create(nullptr);
    EXPECT_THROW(empty->write("a", 1), Lang::NullPointerException);
}

TEST(NewlineFilter, EveryLineEndBecomesCrLf)
{
    struct Case {
        std::vector<std::string> writes;
        std::string stored;
        // The counts that write returns. They tell what went to the next stream, not what the
        // caller passed: seven characters in the first row give 9, and "\nnext" gives 4.
        std::vector<size_t> answers;
    };
    const Case cases[] = {
        {{"a\r\nb\nc\r"}, "a\r\nb\r\nc\r\n", {9}},
        {{"line\r", "\nnext"}, "line\r\nnext", {6, 4}}, // CR LF across two writes
        {{"\n\n"}, "\r\n\r\n", {4}},
        {{"\r\r\n"}, "\r\n\r\n", {4}},
        {{"plain"}, "plain", {5}},
        {{"x\r", "", "\n"}, "x\r\n", {3, 0, 0}},
    };
    for (const Case& c : cases) {
        auto fake = textFake();
        auto filter = Rc::Heap<Xtl::NewlineStreamFilter>::create(fake);
        std::vector<size_t> answers;
        for (const std::string& w : c.writes) {
            // A CR is stored as CR LF at once, and an LF right after it is swallowed. The filter
            // has to remember the CR between writes, and an empty write must not clear that: in
            // the last row "\n" still adds nothing.
            answers.push_back(filter->write(w.data(), w.size()));
        }
        EXPECT_EQ(fake->text(), c.stored) << c.stored;
        EXPECT_EQ(answers, c.answers) << c.stored;
    }
}

TEST(NewlineFilter, ASeekForgetsTheLastCharacterButAQueryDoesNot)
{
    auto fake = textFake();
    auto filter = Rc::Heap<Xtl::NewlineStreamFilter>::create(fake);
    filter->write("\r", 1);
    // Offset 0 from the current position only asks where the stream stands, so the CR is
    // remembered and the next LF swallowed.
    filter->seek(0, 1);
    filter->write("\n", 1);
    EXPECT_EQ(fake->text(), "\r\n");
    filter->write("\r", 1);
    // This seek does not change the position either, yet going to the end counts as a move. The LF
    // that follows is a line end of its own and adds a third CR LF.
    filter->seek(0, 2);
    filter->write("\n", 1);
    EXPECT_EQ(fake->text(), "\r\n\r\n\r\n");

    char in[3];
    filter->seek(0, 0);
    EXPECT_EQ(filter->read(in, 3), 3u); // input is not translated
    EXPECT_EQ(std::string(in, 3), "\r\n\r");
    EXPECT_THROW(filter->write(nullptr, 1), Lang::NullPointerException);

    fake->failClose = true;
    {
        // A second filter on the same fake; the first is still alive, so the single close counted
        // below comes from this one.
        auto closing = Rc::Heap<Xtl::NewlineStreamFilter>::create(fake);
    }
    EXPECT_EQ(fake->closes, 1); // destruction closes, the failure is dropped
}

TEST(StdStreamBufferAdapter, WritesWholePutAreas)
{
    auto fake = textFake();
    Xtl::StdStreamBufferAdapter adapter(fake);
    std::ostream out(&adapter);
    out << std::string(1000, 'x');
    // The put area holds 512 characters. One full area has gone out and the other 488 are waiting.
    EXPECT_EQ(fake->writes, sizes({512}));
    EXPECT_EQ(out.tellp(), 1000); // the put area goes out for the query
    EXPECT_EQ(fake->writes, sizes({512, 488}));
    out << "tail";
    out.flush();
    EXPECT_EQ(fake->flushes, 1);
    EXPECT_EQ(fake->text(), std::string(1000, 'x') + "tail");
    adapter.close();
    EXPECT_EQ(fake->closes, 1);
    EXPECT_EQ(adapter.getStream(), nullptr);
}

TEST(StdStreamBufferAdapter, ReadsWithPositionsOfTheCallersView)
{
    auto fake = textFake();
    for (int i = 0; i < 1200; ++i) {
        fake->data.push_back(static_cast<char>('a' + i % 26));
    }
    Xtl::StdStreamBufferAdapter adapter(fake);
    std::istream in(&adapter);
    char word[10];
    in.read(word, 10);
    EXPECT_EQ(fake->reads, sizes({512}));
    // The fake has delivered 512 characters, but the caller stands at 10; the unread ones are not
    // counted.
    EXPECT_EQ(in.tellg(), 10);
    in.seekg(5, std::ios_base::cur);
    EXPECT_EQ(in.get(), 'a' + 15);

    // Up to 32 characters stay for putting back across a refill.
    in.seekg(0, std::ios_base::beg);
    // Skips to character 512, just past a full area of 512, so the next get needs a refill.
    in.ignore(512);
    EXPECT_EQ(in.get(), 'a' + 512 % 26);
    EXPECT_TRUE(in.unget());
    // The get moved to 513 and the two steps back lead to 511, which belongs to the characters
    // before the refill.
    EXPECT_TRUE(in.unget());
    EXPECT_EQ(in.get(), 'a' + 511 % 26);

    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(StdStreamBufferAdapter, WithoutAStreamSeeksFailAndStreamsCanBeSwapped)
{
    Xtl::StdStreamBufferAdapter adapter;
    std::ostream out(&adapter);
    EXPECT_EQ(out.tellp(), -1);

    auto first = textFake();
    auto second = textFake();
    adapter.setStream(first);
    // Clears any error state left by the failed query, since a stream in such a state would ignore
    // the output below.
    out.clear();
    out << "one";
    adapter.setStream(second); // the put area goes to the first, which stays open
    out << "two";
    EXPECT_EQ(first->text(), "one");
    EXPECT_EQ(first->closes, 0);
    {
        // Shares the second stream with the adapter above. Destroying an adapter closes its
        // stream, whereas setStream only lets the old one go.
        Xtl::StdStreamBufferAdapter owner(second);
    }
    EXPECT_EQ(second->closes, 1);
}

TEST(StdStreamBufferAdapter, StreamFailuresMakeTheStandardStreamBad)
{
    auto fake = textFake();
    fake->failWrite = true;
    Xtl::StdStreamBufferAdapter adapter(fake);
    std::ostream out(&adapter);
    // Four characters fit into the put area, so the fake's failure shows only when flush writes
    // them. It must end up as the stream's bad state, not as an exception leaving flush.
    out << "data";
    out.flush();
    EXPECT_TRUE(out.bad());
}

} // namespace StreamTest_test
