// Line ends for text written to files: CR, LF and CR LF all become CR LF, also when a CR ends
// one write and its LF starts the next. Input is not translated.
//
// write answers the sum of what the next stream answered for each piece, so the count
// includes the CRs added and leaves out the LFs dropped. A seek other than the position query
// forgets the last character written. close closes the next stream (failures dropped) and
// lets it go; destruction closes first.
#pragma once

#include "Platform/Encoding.h"
#include "System/Io/BasicStream.h"

namespace Xtl {

template<class Encoding>
class BasicNewlineStreamFilter;

template<>
class BasicNewlineStreamFilter<Lang::Platform::Windows1252> : public System::Io::BasicStream<char> {
public:
    using Stream = System::Io::BasicStream<char>;

    explicit BasicNewlineStreamFilter(Rc::Pointer<Stream> next) : m_next(std::move(next)) {}
    virtual ~BasicNewlineStreamFilter();

    void close() override;
    size_t read(char* buffer, size_t count) override { return m_next->read(buffer, count); }
    // A null text with a count throws Lang::NullPointerException "Input data pointer is null".
    size_t write(const char* text, size_t count) override;
    int64_t seek(int64_t offset, int32_t origin) override;
    void flush() override { m_next->flush(); }
    void setSize(uint64_t size) override { m_next->setSize(size); }

    const Rc::Pointer<Stream>& getNext() const { return m_next; }

private:
    Rc::Pointer<Stream> m_next;
    char m_last = 0;
};

using NewlineStreamFilter = BasicNewlineStreamFilter<Lang::Platform::Windows1252>;

} // namespace Xtl
