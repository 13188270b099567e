/*
 * Turns open mode bits into access and disposition, builds the stream chain over a File and closes
 * it with failures reported. The buffer keeps the File beside the chain, because closeChecked has
 * to reach it directly after the data has been flushed down to it.
 */
#include "Xtl/Fstream.h"

#include "Lang/Throw.h"
#include "System/Io/BasicStreamBuffer.h"
#include "Xtl/NewlineStreamFilter.h"
#include "Xtl/TextStreamAdapter.h"

#include <exception>
#include <new>

namespace Xtl {

using Buffer = BasicFileBuffer<Lang::Platform::Windows1252>;

Buffer* Buffer::open(const System::Path& path, OpenMode mode)
{
    using namespace System::Io;
    uint32_t access = 0;
    uint32_t disposition = 0;
    bool append = false;
    const bool in = (mode & Ios::in) != 0;
    const bool out = (mode & Ios::out) != 0;
    if (in && !out) {
        if (mode & Ios::trunc) {
            LANG_THROW(Lang::Exception("Invalid file open flags"));
        }
        if (mode & Ios::app) {
            LANG_THROW(Lang::Exception("Invalid file open flags"));
        }
        access = AccessRead;
        disposition = OpenExisting;
    } else if (out) {
        access = in ? AccessReadWrite : AccessWrite;
        disposition = (mode & Ios::trunc) ? CreateAlways : OpenAlways;
        append = (mode & Ios::app) != 0;
    } else {
        LANG_THROW(Lang::Exception("Invalid file open flags"));
    }

    // Only a failed allocation of the file object gives null; later allocation failures in this
    // method pass to the caller.
    Rc::Pointer<File> file;
    try {
        file = Rc::Heap<File>::create();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    file->open(path, disposition, access, ShareNone, append);
    if (mode & Ios::ate) {
        file->seek(0, SeekEnd);
    }
    Rc::Pointer<TextStream> text =
        Rc::Heap<TextStreamAdapter>::create(Rc::Heap<BasicStreamBuffer<unsigned char>>::create(file, 4096));
    if (!(mode & Ios::binary)) {
        text = Rc::Heap<NewlineStreamFilter>::create(text);
    }
    // The chain is attached last, so a failed open leaves the stream held before in place.
    setStream(text);
    m_file = file;
    return this;
}

void Buffer::closeChecked()
{
    if (!getStream()) {
        return;
    }
    // The data moves down in order: put area into the chain, chain into the file, then the file's
    // own checked close. Closing the file earlier would strand what the buffers still hold.
    std::exception_ptr failure;
    try {
        writeOut();
        getStream()->flush();
        if (m_file) {
            m_file->closeChecked();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after a failure too, to let the chain go. writeOut has already emptied the put area, so
    // nothing is written twice, and the first failure is the one kept.
    try {
        close();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    m_file = nullptr;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

BasicOfileStream<Lang::Platform::Windows1252>::BasicOfileStream(const System::Path& path) : std::ostream(nullptr)
{
    // The base is constructed before m_buffer exists, hence its null buffer; init attaches the
    // real one and clears the bad state that null left.
    init(&m_buffer);
    if (!m_buffer.open(path, Ios::out)) {
        setstate(std::ios_base::failbit);
    }
}

void BasicOfileStream<Lang::Platform::Windows1252>::closeChecked()
{
    try {
        m_buffer.closeChecked();
    } catch (...) {
        setstate(std::ios_base::badbit);
        throw;
    }
}

} // namespace Xtl
