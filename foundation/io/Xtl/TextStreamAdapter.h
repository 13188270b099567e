// The step from narrow text to bytes: a text stream whose characters are the bytes of a byte
// stream (Windows-1252 text, character references included).
//
// Every call passes straight to the byte stream; close closes it (failures dropped) and lets
// it go; destruction lets it go without closing. The byte stream may be null: calls then
// throw the null-pointer exception of Rc::Pointer.
#pragma once

#include "Lang/Diagnostics.h"
#include "Platform/Encoding.h"
#include "System/Io/BasicStream.h"

namespace Xtl {

template<class Encoding>
class BasicTextStreamAdapter;

template<>
class BasicTextStreamAdapter<Lang::Platform::Windows1252> : public System::Io::BasicStream<char> {
public:
    using ByteStream = System::Io::BasicStream<unsigned char>;

    explicit BasicTextStreamAdapter(Rc::Pointer<ByteStream> stream) : m_stream(std::move(stream)) {}
    virtual ~BasicTextStreamAdapter() = default;

    void close() override
    {
        if (m_stream) {
            try {
                m_stream->close();
            } catch (...) {
                Lang::traceDropped("TextStreamAdapter::close: the byte stream failed to close");
            }
            m_stream = nullptr;
        }
    }
    size_t read(char* buffer, size_t count) override
    {
        return m_stream->read(reinterpret_cast<unsigned char*>(buffer), count);
    }
    size_t write(const char* buffer, size_t count) override
    {
        return m_stream->write(reinterpret_cast<const unsigned char*>(buffer), count);
    }
    int64_t seek(int64_t offset, int32_t origin) override { return m_stream->seek(offset, origin); }
    void flush() override { m_stream->flush(); }
    void setSize(uint64_t size) override { m_stream->setSize(size); }

    const Rc::Pointer<ByteStream>& getStream() const { return m_stream; }

private:
    Rc::Pointer<ByteStream> m_stream;
};

using TextStreamAdapter = BasicTextStreamAdapter<Lang::Platform::Windows1252>;

} // namespace Xtl
