/*
 * Buffers characters between a standard stream and the attached library stream. Output gathers in
 * m_put until overflow, sync, a seek or close sends it on; input is fetched into m_get by
 * underflow. Both areas share one stream position, so the seeks write pending output first and
 * account for input fetched but not yet taken.
 */
#include "Xtl/StdStreamBufferAdapter.h"

#include "Lang/Diagnostics.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Xtl {

using Adapter = BasicStdStreamBufferAdapter<Lang::Platform::Windows1252>;

namespace {

int32_t originOf(std::ios_base::seekdir direction)
{
    switch (direction) {
    case std::ios_base::beg: return System::Io::SeekBegin;
    case std::ios_base::cur: return System::Io::SeekCurrent;
    default: return System::Io::SeekEnd;
    }
}

} // namespace

Adapter::BasicStdStreamBufferAdapter(Rc::Pointer<Stream> stream) : m_stream(std::move(stream))
{
    setp(m_put, m_put + putAreaSize - 1);
    emptyGetArea();
}

Adapter::~BasicStdStreamBufferAdapter()
{
    try {
        close();
    } catch (...) {
        Lang::traceDropped("StdStreamBufferAdapter: closing in the destructor failed");
    }
}

void Adapter::setStream(Rc::Pointer<Stream> stream)
{
    if (m_stream) {
        writeOut();
        emptyGetArea();
    }
    m_stream = std::move(stream);
}

void Adapter::close()
{
    if (!m_stream) {
        return;
    }
    std::exception_ptr failure;
    try {
        writeOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // The stream is moved out before it is closed, so the adapter is detached even if that close
    // throws, and a second close does nothing.
    emptyGetArea();
    Rc::Pointer<Stream> stream = std::move(m_stream);
    stream->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Adapter::writeOut()
{
    // The count is taken before setp moves pptr back. Emptying the area before the write means
    // that a failed write is not tried again by a later close.
    const auto count = static_cast<size_t>(pptr() - pbase());
    setp(m_put, m_put + putAreaSize - 1);
    if (count != 0) {
        m_stream->write(m_put, count);
    }
}

void Adapter::emptyGetArea()
{
    char* const start = m_get + putBackSize;
    setg(start, start, start);
}

Adapter::int_type Adapter::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return 0;
    }
    if (!m_stream) {
        return traits_type::eof();
    }
    *pptr() = traits_type::to_char_type(c);
    // The extra 1 is the character just stored at pptr, which is not advanced: a full area sends
    // 511 + 1 = 512.
    const auto count = static_cast<size_t>(pptr() - pbase()) + 1;
    setp(m_put, m_put + putAreaSize - 1);
    m_stream->write(m_put, count);
    return c;
}

Adapter::int_type Adapter::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!m_stream) {
        return traits_type::eof();
    }
    char* const start = m_get + putBackSize;
    // Keeps up to 32 characters already taken just before the new data, so that they can be put
    // back. The ranges can overlap: with 10 kept and 5 more taken, 15 characters move down by 5,
    // hence memmove.
    const auto keep = std::min(putBackSize, static_cast<size_t>(gptr() - eback()));
    std::memmove(start - keep, gptr() - keep, keep);
    // Set before the read, so that a read that throws leaves nothing unread but the kept
    // characters in place.
    setg(start - keep, start, start);
    const size_t got = std::min(m_stream->read(start, getAreaSize), getAreaSize);
    if (got == 0) {
        return traits_type::eof();
    }
    setg(start - keep, start, start + got);
    return traits_type::to_int_type(*gptr());
}

Adapter::int_type Adapter::pbackfail(int_type)
{
    return traits_type::eof();
}

std::streamsize Adapter::showmanyc()
{
    return 0;
}

std::streambuf* Adapter::setbuf(char*, std::streamsize)
{
    return this;
}

void Adapter::imbue(const std::locale&) {}

Adapter::pos_type Adapter::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode)
{
    if (!m_stream) {
        return pos_type(off_type(-1));
    }
    const int32_t origin = originOf(direction);
    // The stream is ahead of the reader by this much. With 512 fetched and 100 taken, unread is
    // 412, and a position query answers 512 - 412 = 100.
    const auto unread = static_cast<off_type>(egptr() - gptr());
    writeOut();
    if (System::Io::isPositionQuery(offset, origin)) {
        return pos_type(m_stream->seek(0, System::Io::SeekCurrent) - unread);
    }
    emptyGetArea();
    // In the same example, a seek by 10 from the current position becomes -402 from 512, which is
    // 110.
    if (origin == System::Io::SeekCurrent) {
        offset -= unread;
    }
    return pos_type(m_stream->seek(offset, origin));
}

Adapter::pos_type Adapter::seekpos(pos_type position, std::ios_base::openmode)
{
    if (!m_stream) {
        return pos_type(off_type(-1));
    }
    writeOut();
    emptyGetArea();
    return pos_type(m_stream->seek(off_type(position), System::Io::SeekBegin));
}

int Adapter::sync()
{
    if (m_stream) {
        writeOut();
        m_stream->flush();
    }
    return 0;
}

} // namespace Xtl
