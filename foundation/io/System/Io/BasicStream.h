// The byte-stream interface of the library.
//
// Streams are counted objects (Rc::IRefCount), held through Rc::Pointer and made with
// Rc::Heap<T>::create. Filters wrap a next stream and add one service each; files and Windows
// handles end the chains. T is unsigned char for byte streams and char for narrow text.
//
// Operations, after the count operations: close, read, write, seek, flush, setSize.
#pragma once

#include "Mem/RefCount.h"

#include <cstddef>
#include <cstdint>

namespace System::Io {

// The origins of seek.
enum SeekOrigin : int32_t {
    SeekBegin = 0,
    SeekCurrent = 1,
    SeekEnd = 2,
};

template<class T>
class BasicStream : public Rc::IRefCount {
public:
    using value_type = T;

    // Ends the use of the stream.
    virtual void close() = 0;
    // Reads up to count units; answers the number read (0 at the end of the data).
    virtual size_t read(T* buffer, size_t count) = 0;
    // Writes up to count units; answers the number written.
    virtual size_t write(const T* buffer, size_t count) = 0;
    // Moves to offset from origin (0 begin, 1 current position, 2 end); answers the new
    // position. seek(0, 1) asks for the position.
    virtual int64_t seek(int64_t offset, int32_t origin) = 0;
    virtual void flush() = 0;
    virtual void setSize(uint64_t size) = 0;

protected:
    BasicStream() = default;
    BasicStream(const BasicStream&) = default;
    BasicStream& operator=(const BasicStream&) = default;
    // Streams are destroyed by their Rc::Heap or their owner, never through this interface.
    ~BasicStream() = default;
};

using ByteStream = BasicStream<unsigned char>;
using TextStream = BasicStream<char>;

// True for the position query seek(0, current), which changes nothing.
inline bool isPositionQuery(int64_t offset, int32_t origin)
{
    return offset == 0 && origin == SeekCurrent;
}

} // namespace System::Io
