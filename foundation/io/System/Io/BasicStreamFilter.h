// A stream that holds the next stream of a chain and passes every call on to it.
//
// close closes the next stream (its failures are traced and dropped) and lets it go; later calls then
// fail with the null-pointer exception of Rc::Pointer. Destruction lets the next stream go
// without closing it.
#pragma once

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"
#include "System/Io/BasicStream.h"

namespace System::Io {

template<class T>
class BasicStreamFilter : public BasicStream<T> {
public:
    using Stream = BasicStream<T>;

    // A null next stream throws Lang::NullPointerException "Output stream pointer is NULL".
    explicit BasicStreamFilter(Rc::Pointer<Stream> next) : m_next(std::move(next))
    {
        if (!m_next) {
            LANG_THROW(Lang::NullPointerException("Output stream pointer is NULL"));
        }
    }

    void close() override
    {
        if (m_next) {
            try {
                m_next->close();
            } catch (...) {
                Lang::traceDropped("BasicStreamFilter::close: the next stream failed to close");
            }
            m_next = nullptr;
        }
    }
    size_t read(T* buffer, size_t count) override { return m_next->read(buffer, count); }
    size_t write(const T* buffer, size_t count) override { return m_next->write(buffer, count); }
    int64_t seek(int64_t offset, int32_t origin) override { return m_next->seek(offset, origin); }
    void flush() override { m_next->flush(); }
    void setSize(uint64_t size) override { m_next->setSize(size); }

    virtual ~BasicStreamFilter() = default;

    // The next stream (null once closed).
    const Rc::Pointer<Stream>& getNext() const { return m_next; }

protected:
    Rc::Pointer<Stream> m_next;
};

} // namespace System::Io
