/*
 * Implements a byte stream over a C run-time FILE. An open first holds the path against the
 * disposition, then derives the mode string, then opens with a share flag; the members change only
 * once that has succeeded. Reads and writes note their direction in m_last, so that a transfer the
 * other way can flush or reposition first. Of the two ways to close, one drops failures and the
 * other reports them.
 */
#include "System/Io/File.h"

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"
#include "System/FileSystem.h"

#include "win32/files/FileApi.h"

namespace System::Io {

namespace {

std::string narrowText(const Path& path)
{
    return Xtl::string_cast<std::string>(path.c_str());
}

// Inverts the meaning: share says what other opens may do, the flag what they are denied.
// ShareRead lets others read, so it becomes SH_DENYWR.
int shareFlag(uint32_t share)
{
    switch (share) {
    case ShareNone: return platform::SH_DENYRW;
    case ShareRead: return platform::SH_DENYWR;
    case ShareWrite: return platform::SH_DENYRD;
    case ShareReadWrite: return platform::SH_DENYNO;
    default: return 0; // refused by the run-time library
    }
}

} // namespace

// Must run before the mode is chosen: once CreateAlways has deleted the file, buildModeString
// finds nothing there and answers "wb+" for reading and writing.
void verifyOpenRequirements(const Path& path, uint32_t disposition)
{
    const FileSystem& fileSystem = FileSystem::instance();
    switch (disposition) {
    case CreateNew:
        if (path.isEmpty() || fileSystem.exists(path)) {
            LANG_THROW(Lang::Exception("File: " + narrowText(path) + " already exists."));
        }
        break;
    case CreateAlways: fileSystem.deleteFile(path); break;
    case OpenExisting:
    case TruncateExisting:
        if (path.isEmpty() || !fileSystem.exists(path) || fileSystem.isDirectory(path)) {
            LANG_THROW(Lang::Exception("File: " + narrowText(path) + " does not exist."));
        }
        break;
    default: break;
    }
}

std::string buildModeString(const Path& path, uint32_t disposition, uint32_t access, bool append)
{
    switch (access) {
    case AccessRead: return "rb";
    case AccessWrite: return append ? "ab" : "wb";
    case AccessReadWrite:
        // Tested before append, so truncation wins when both are asked for.
        if (disposition == TruncateExisting) {
            return "wb+";
        }
        if (append) {
            return "ab+";
        }
        // "rb+" cannot create a file and "wb+" empties one, so existence decides: OpenAlways on an
        // existing file keeps its contents.
        return FileSystem::instance().exists(path) ? "rb+" : "wb+";
    default: LANG_THROW(Lang::Exception("Illegal Open Mode"));
    }
}

File::~File()
{
    File::close();
}

void File::open(const Path& path, uint32_t disposition, uint32_t access, uint32_t share, bool append)
{
    if (isOpen()) {
        LANG_THROW(Lang::Exception("File already open"));
    }
    verifyOpenRequirements(path, disposition);
    const std::string mode = buildModeString(path, disposition, access, append);
    FILE* file = platform::openSharedFile(path.c_str(), mode, shareFlag(share));
    if (!file) {
        // Taken before the message is built, because building it may change errno.
        const int error = Lang::ErrnoException::currentErrno();
        throw Lang::ErrnoException("Failed to Open File \"" + narrowText(path) + "\"", error);
    }
    m_path = path;
    m_file = file;
    m_last = LastOperation::None;
}

void File::openTemp()
{
    if (isOpen()) {
        LANG_THROW(Lang::Exception("File already open"));
    }
    const Path path = FileSystem::instance().getTempFileName();
    // getTempFileName only makes up a name; this open creates the file and denies other opens both
    // reading and writing.
    FILE* file = platform::openSharedFile(path.c_str(), "wb+TD", platform::SH_DENYRW);
    if (!file) {
        const int error = Lang::ErrnoException::currentErrno();
        LANG_THROW(Lang::ErrnoException("Failed to open temp file", error));
    }
    m_path = path;
    m_file = file;
    m_last = LastOperation::None;
}

Rc::Pointer<File> File::createTemp()
{
    Rc::Pointer<File> file = Rc::Heap<File>::create();
    file->openTemp();
    return file;
}

void File::close()
{
    try {
        if (m_file) {
            platform::closeSharedFile(m_file); // raw: closeChecked closes it too, where the answer counts
            m_file = nullptr;
        }
        m_path = Path();
        m_last = LastOperation::None;
    } catch (...) {
        Lang::traceDropped("File::close");
    }
}

void File::closeChecked()
{
    if (!m_file) {
        return;
    }
    // The members are cleared first, so a throw below leaves the object closed and the destructor
    // cannot close the handle twice.
    FILE* file = m_file;
    m_file = nullptr;
    m_path = Path();
    m_last = LastOperation::None;

    const char* failure = nullptr;
    int error = 0;
    // fflush hands the library's buffer to the system; only then can the commit carry those bytes
    // to the disk.
    if (std::fflush(file) != 0) {
        failure = "fflush failed";
        error = Lang::ErrnoException::currentErrno();
    } else if (platform::commitSharedFile(file) != 0) {
        failure = "fsync failed";
        error = Lang::ErrnoException::currentErrno();
    }
    // The close stands left of && so that it runs even after an earlier failure, whose text and
    // errno are kept.
    if (platform::closeSharedFile(file) != 0 && !failure) {
        failure = "fclose failed";
        error = Lang::ErrnoException::currentErrno();
    }
    if (failure) {
        LANG_THROW(Lang::ErrnoException(failure, error));
    }
}

size_t File::read(unsigned char* buffer, size_t count)
{
    if (count == 0) {
        return 0;
    }
    if (!m_file) {
        LANG_THROW(Lang::Exception("file is not open"));
    }
    if (!buffer) {
        LANG_THROW(Lang::Exception("read buffer is NULL"));
    }
    if (m_last == LastOperation::Write) {
        std::fflush(m_file); // the run-time library needs it between a write and a read
    }
    m_last = LastOperation::Read;
    const size_t done = std::fread(buffer, 1, count, m_file);
    // Only a read that got nothing throws: 40 of 100 bytes followed by an error answers 40.
    if (done == 0 && std::ferror(m_file)) {
        const int error = Lang::ErrnoException::currentErrno();
        // A leftover error mark would make a later read at the end of the file throw instead of
        // answering 0.
        std::clearerr(m_file);
        throw Lang::ErrnoException("fread failed", error);
    }
    return done;
}

size_t File::write(const unsigned char* buffer, size_t count)
{
    if (count == 0) {
        return 0;
    }
    if (!m_file) {
        LANG_THROW(Lang::Exception("file is not open"));
    }
    if (!buffer) {
        LANG_THROW(Lang::Exception("write buffer is NULL"));
    }
    if (m_last == LastOperation::Read) {
        ::fseeko(m_file, 0, SEEK_CUR); // the run-time library needs it between a read and a write
    }
    m_last = LastOperation::Write;
    const size_t done = std::fwrite(buffer, 1, count, m_file);
    if (done < count && std::ferror(m_file)) {
        const int error = Lang::ErrnoException::currentErrno();
        std::clearerr(m_file);
        LANG_THROW(Lang::ErrnoException("fwrite failed", error));
    }
    return done;
}

int64_t File::seek(int64_t offset, int32_t origin)
{
    if (!m_file) {
        LANG_THROW(Lang::Exception("file is not open"));
    }
    // The origins 0 to 2 go to fseeko unchanged, so they must equal SEEK_SET, SEEK_CUR and
    // SEEK_END.
    if (origin < SeekBegin || origin > SeekEnd || ::fseeko(m_file, offset, origin) != 0) {
        LANG_THROW(Lang::Exception("seek failed"));
    }
    // The repositioning is what the library needs between transfers, so a read or a write may
    // follow directly.
    m_last = LastOperation::None;
    const int64_t position = ::ftello(m_file);
    if (position == -1) {
        const int error = Lang::ErrnoException::currentErrno();
        LANG_THROW(Lang::ErrnoException("failed to get file position", error));
    }
    return position;
}

void File::flush()
{
    if (!m_file) {
        LANG_THROW(Lang::Exception("file is not open"));
    }
    if (std::fflush(m_file) != 0) {
        LANG_THROW(Lang::Exception("fflush failed"));
    }
}

void File::setSize(uint64_t) {}

bool File::eof() const
{
    if (!m_file) {
        LANG_THROW(Lang::Exception("file is not open"));
    }
    // Set by a read that ran past the end: taking exactly 10 bytes of a 10-byte file leaves it
    // false until the next read.
    return std::feof(m_file) != 0;
}

} // namespace System::Io
