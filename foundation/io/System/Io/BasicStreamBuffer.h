// A buffering filter.
//
// One block of memory holds either data written and not yet passed on (from the begin of the
// block up to the write end) or data read ahead and not yet delivered (the read window). Reads
// and writes of at least the block's size go to the next stream directly, in whole multiples
// of the size. A caller that switches from reading to writing seeks first.
//
// The position (seek(0, current)) is the position of the caller's view: the next stream's
// position plus the data waiting to be written, minus the data read ahead and not delivered.
// A seek relative to the current position is relative to that position too.
//
// Destruction closes: pending data goes to the next stream (failures dropped), then the next
// stream is closed. Callers that must know whether their data arrived call flush first.
#pragma once

#include "Lang/Diagnostics.h"
#include "System/Io/BasicStreamFilter.h"

#include <algorithm>
#include <memory>
#include <new>

namespace System::Io {

template<class T>
class BasicStreamBuffer : public BasicStreamFilter<T> {
public:
    using Stream = BasicStream<T>;

    // A null next stream throws "Output stream pointer is NULL"; a size of 0 throws
    // Lang::OutOfRangeException "Buffer size"; a failed allocation throws
    // Lang::NullPointerException "Stream buffer allocation failed".
    BasicStreamBuffer(Rc::Pointer<Stream> next, size_t size);
    ~BasicStreamBuffer() override;

    void close() override;
    // A null buffer throws Lang::NullPointerException "Output data pointer is null".
    size_t read(T* buffer, size_t count) override;
    // A null buffer throws Lang::NullPointerException "Input data pointer is null".
    size_t write(const T* buffer, size_t count) override;
    int64_t seek(int64_t offset, int32_t origin) override;
    void flush() override;

    size_t getBufferSize() const { return static_cast<size_t>(m_end - m_begin); }

private:
    // Passes the pending write data to the next stream and marks the block empty of it.
    void writePending();
    // Writes all of [data, data + count) to the next stream; a stream that takes nothing
    // more throws Lang::Exception "Stream write failed".
    void writeAll(const T* data, size_t count);
    void emptyReadWindow() { m_readPos = m_readEnd = m_begin; }

    std::unique_ptr<T[]> m_block;
    T* m_begin = nullptr;
    T* m_end = nullptr;
    T* m_writeEnd = nullptr;
    T* m_readPos = nullptr;
    T* m_readEnd = nullptr;
};

// ---------------------------------------------------------------------------------------

template<class T>
BasicStreamBuffer<T>::BasicStreamBuffer(Rc::Pointer<Stream> next, size_t size) : BasicStreamFilter<T>(std::move(next))
{
    if (size == 0) {
        LANG_THROW(Lang::OutOfRangeException("Buffer size", size));
    }
    m_block.reset(new (std::nothrow) T[size]);
    if (!m_block) {
        LANG_THROW(Lang::NullPointerException("Stream buffer allocation failed"));
    }
    m_begin = m_block.get();
    m_end = m_begin + size;
    m_writeEnd = m_begin;
    emptyReadWindow();
}

template<class T>
BasicStreamBuffer<T>::~BasicStreamBuffer()
{
    BasicStreamBuffer::close();
}

template<class T>
void BasicStreamBuffer<T>::close()
{
    try {
        writePending();
    } catch (...) {
        Lang::traceDropped("BasicStreamBuffer::close: the bytes still buffered are lost");
    }
    emptyReadWindow();
    BasicStreamFilter<T>::close();
}

template<class T>
size_t BasicStreamBuffer<T>::read(T* buffer, size_t count)
{
    if (!buffer) {
        LANG_THROW(Lang::NullPointerException("Output data pointer is null"));
    }
    writePending();

    size_t done = std::min(count, static_cast<size_t>(m_readEnd - m_readPos));
    std::copy_n(m_readPos, done, buffer);
    m_readPos += done;
    if (done == count) {
        return done;
    }
    emptyReadWindow();

    const size_t size = getBufferSize();
    if (count - done >= size) {
        const size_t direct = (count - done) / size * size;
        const size_t got = std::min(this->m_next->read(buffer + done, direct), direct);
        done += got;
        if (done == count || got < direct) {
            return done;
        }
    }

    const size_t got = std::min(this->m_next->read(m_begin, size), size);
    m_readEnd = m_begin + got;
    const size_t take = std::min(count - done, got);
    std::copy_n(m_readPos, take, buffer + done);
    m_readPos += take;
    return done + take;
}

template<class T>
size_t BasicStreamBuffer<T>::write(const T* buffer, size_t count)
{
    if (!buffer) {
        LANG_THROW(Lang::NullPointerException("Input data pointer is null"));
    }
    size_t taken = std::min(count, static_cast<size_t>(m_end - m_writeEnd));
    m_writeEnd = std::copy_n(buffer, taken, m_writeEnd);
    if (taken == count) {
        return taken;
    }

    writePending();
    const size_t size = getBufferSize();
    if (count - taken >= size) {
        const size_t direct = (count - taken) / size * size;
        writeAll(buffer + taken, direct);
        taken += direct;
    }
    m_writeEnd = std::copy_n(buffer + taken, count - taken, m_writeEnd);
    return count;
}

template<class T>
int64_t BasicStreamBuffer<T>::seek(int64_t offset, int32_t origin)
{
    const int64_t unread = m_readEnd - m_readPos;
    if (isPositionQuery(offset, origin)) {
        return this->m_next->seek(0, SeekCurrent) + (m_writeEnd - m_begin) - unread;
    }
    writePending();
    emptyReadWindow();
    if (origin == SeekCurrent) {
        offset -= unread;
    }
    return this->m_next->seek(offset, origin);
}

template<class T>
void BasicStreamBuffer<T>::flush()
{
    writePending();
    this->m_next->flush();
}

template<class T>
void BasicStreamBuffer<T>::writePending()
{
    const size_t pending = static_cast<size_t>(m_writeEnd - m_begin);
    if (pending != 0) {
        m_writeEnd = m_begin;
        writeAll(m_begin, pending);
    }
}

template<class T>
void BasicStreamBuffer<T>::writeAll(const T* data, size_t count)
{
    while (count != 0) {
        const size_t written = std::min(this->m_next->write(data, count), count);
        if (written == 0) {
            LANG_THROW(Lang::Exception("Stream write failed"));
        }
        data += written;
        count -= written;
    }
}

extern template class BasicStreamBuffer<unsigned char>;

} // namespace System::Io
