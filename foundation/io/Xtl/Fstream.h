// Text files through the stream chain: File -> 4096-byte buffer -> text adapter -> newline
// filter (left out in binary mode), read and written by standard narrow streams.
//
// Open modes (Xtl::Ios bits):
//   in only     read, open existing (trunc or app: "Invalid file open flags")
//   out only    write, open always; trunc: create always; app: append
//   in and out  read and write, open always; trunc: create always; app: append
//   neither     "Invalid file open flags"
// The file is opened without sharing. Writing without app empties an existing file.
//
// Closing (close, destruction) never reports that the last data could not be written;
// closeChecked does.
#pragma once

#include "Platform/Encoding.h"
#include "System/Io/File.h"
#include "Xtl/OpenMode.h"
#include "Xtl/StdStreamBufferAdapter.h"

#include <ostream>

namespace Xtl {

template<class Encoding>
class BasicFileBuffer;

template<>
class BasicFileBuffer<Lang::Platform::Windows1252> : public BasicStdStreamBufferAdapter<Lang::Platform::Windows1252> {
public:
    BasicFileBuffer() = default;

    // Builds the chain for the file and attaches it; answers this, or null when no file object
    // could be made. Failures to open the file pass to the caller.
    BasicFileBuffer* open(const System::Path& path, OpenMode mode);
    bool isOpen() const { return static_cast<bool>(getStream()); }

    // Writes everything out, through to the disk, and closes the chain; a failure on the way
    // is thrown after the chain has been closed. Nothing open: nothing happens.
    void closeChecked();

private:
    Rc::Pointer<System::Io::File> m_file;
};

template<class Encoding>
class BasicOfileStream;

template<>
class BasicOfileStream<Lang::Platform::Windows1252> : public std::ostream {
public:
    // Opens path for output (out only); the fail state is set when no file object could be
    // made; failures to open pass to the caller.
    explicit BasicOfileStream(const System::Path& path);

    BasicFileBuffer<Lang::Platform::Windows1252>* rdbuf() const
    {
        return const_cast<BasicFileBuffer<Lang::Platform::Windows1252>*>(&m_buffer);
    }

    // See BasicFileBuffer::closeChecked; a failure also sets the bad state.
    void closeChecked();

private:
    BasicFileBuffer<Lang::Platform::Windows1252> m_buffer;
};

using FileBuffer = BasicFileBuffer<Lang::Platform::Windows1252>;
using OfileStream = BasicOfileStream<Lang::Platform::Windows1252>;

} // namespace Xtl
