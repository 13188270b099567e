// A standard narrow stream buffer over a library text stream, so that standard streams read
// and write the library's stream chains.
//
// It keeps a put area of 512 bytes (511 are filled before the buffer overflows, the last one
// takes the overflowing character), a put-back area of up to 32 bytes and a get area of 512
// bytes, and exchanges whole areas with its stream.
//
// Positions: a position query writes the put area out first and does not count characters
// already read into the get area and not yet taken, so it answers the position of the
// caller's view; a seek relative to the current position is relative to that position.
//
// close writes the put area out, closes the stream and lets it go; destruction closes, with
// failures dropped. Failures of the stream reach a standard stream as its bad state.
#pragma once

#include "Platform/Encoding.h"
#include "System/Io/BasicStream.h"

#include <cstddef>
#include <streambuf>

namespace Xtl {

template<class Encoding>
class BasicStdStreamBufferAdapter;

template<>
class BasicStdStreamBufferAdapter<Lang::Platform::Windows1252> : public std::streambuf {
public:
    using Stream = System::Io::BasicStream<char>;

    static constexpr size_t putAreaSize = 512;
    static constexpr size_t putBackSize = 32;
    static constexpr size_t getAreaSize = 512;

    explicit BasicStdStreamBufferAdapter(Rc::Pointer<Stream> stream = nullptr);
    ~BasicStdStreamBufferAdapter() override;

    BasicStdStreamBufferAdapter(const BasicStdStreamBufferAdapter&) = delete;
    BasicStdStreamBufferAdapter& operator=(const BasicStdStreamBufferAdapter&) = delete;

    // Writes out the put area and empties the get area of the stream attached (if any), then
    // holds the new stream. The old stream is let go, not closed.
    void setStream(Rc::Pointer<Stream> stream);
    const Rc::Pointer<Stream>& getStream() const { return m_stream; }

    // With a stream attached: writes out the put area, closes the stream and lets it go. A
    // failure to write the put area is thrown after the stream has been closed.
    void close();

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize showmanyc() override;
    std::streambuf* setbuf(char* buffer, std::streamsize size) override;
    void imbue(const std::locale& locale) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;

    // Writes the put area to the stream (which must be attached) and empties it.
    void writeOut();
    void emptyGetArea();

private:
    Rc::Pointer<Stream> m_stream;
    char m_put[putAreaSize];
    char m_get[putBackSize + getAreaSize];
};

using StdStreamBufferAdapter = BasicStdStreamBufferAdapter<Lang::Platform::Windows1252>;

} // namespace Xtl
