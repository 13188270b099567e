/*
 * Owns one file handle and carries each stream operation to the matching Windows call, turning a
 * failed call into an exception with the system's error code. open fills the handle and the path
 * together, close clears both, and the operations between them need an open handle. The plain and
 * the overlapped reads and writes meet in readFile and writeFile, where only the OVERLAPPED
 * pointer differs (null for the plain ones).
 */
#include "Win32/IoHandle.h"

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "win32/LastError.h"

#include <algorithm>

namespace Win32 {

namespace {

// One call moves at most what a DWORD counts.
DWORD callCount(size_t count)
{
    // A bare cast would drop the high bits: 0x100000001 would ask for 1 byte, while the limit asks
    // for 0xFFFFFFFF. Callers learn from the returned count that less was moved.
    return static_cast<DWORD>(std::min<size_t>(count, 0xFFFFFFFFu));
}

} // namespace

IoHandle::~IoHandle()
{
    IoHandle::close();
}

void IoHandle::open(const System::Path& path, uint32_t disposition, uint32_t access, uint32_t share,
                    DWORD flagsAndAttributes, LPSECURITY_ATTRIBUTES security, HANDLE templateFile)
{
    if (isOpen()) {
        LANG_THROW(Lang::Exception("IoHandle already open"));
    }
    DWORD desiredAccess = 0;
    switch (access) {
    case System::Io::AccessRead: desiredAccess = GENERIC_READ; break;
    case System::Io::AccessWrite: desiredAccess = GENERIC_WRITE; break;
    case System::Io::AccessReadWrite: desiredAccess = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD shareMode = 0;
    switch (share) {
    case System::Io::ShareRead: shareMode = FILE_SHARE_READ; break;
    case System::Io::ShareWrite: shareMode = FILE_SHARE_WRITE; break;
    case System::Io::ShareReadWrite: shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: break;
    }
    // A value outside 1 to 5 is passed on as 0, which is no valid disposition, so CreateFileW
    // fails and its error reaches the caller.
    const DWORD creation =
        disposition >= System::Io::CreateNew && disposition <= System::Io::TruncateExisting ? disposition : 0;
    platform::UniqueHandle handle(
        CreateFileW(path.c_str(), desiredAccess, shareMode, security, creation, flagsAndAttributes, templateFile));
    if (!handle) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    // The members change only after a successful open. The path is copied first: if that throws,
    // the local handle closes the file and isOpen stays false.
    m_path = path;
    m_handle = std::move(handle);
}

bool IoHandle::isOpen() const
{
    return static_cast<bool>(m_handle);
}

System::Path IoHandle::getPath() const
{
    return m_path;
}

void IoHandle::close()
{
    // The handle goes first, so the file is released even if clearing the path throws.
    try {
        m_handle.reset();
        m_path = System::Path();
    } catch (...) {
        Lang::traceDropped("IoHandle::close");
    }
}

size_t IoHandle::read(unsigned char* buffer, size_t count)
{
    return readFile(buffer, count, nullptr);
}

size_t IoHandle::readOverlapped(unsigned char* buffer, size_t count, OVERLAPPED* overlapped)
{
    return readFile(buffer, count, overlapped);
}

size_t IoHandle::write(const unsigned char* buffer, size_t count)
{
    return writeFile(buffer, count, nullptr);
}

size_t IoHandle::writeOverlapped(const unsigned char* buffer, size_t count, OVERLAPPED* overlapped)
{
    return writeFile(buffer, count, overlapped);
}

size_t IoHandle::readFile(unsigned char* buffer, size_t count, OVERLAPPED* overlapped)
{
    // This comes before the other checks, so an empty read answers 0 even on a closed handle or
    // with a null buffer.
    if (count == 0) {
        return 0;
    }
    if (!isOpen()) {
        LANG_THROW(Lang::Exception("IoHandle not open"));
    }
    if (!buffer) {
        LANG_THROW(Lang::Exception("read buffer is NULL"));
    }
    DWORD done = 0;
    if (!ReadFile(m_handle.get(), buffer, callCount(count), &done, overlapped)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return done;
}

size_t IoHandle::writeFile(const unsigned char* buffer, size_t count, OVERLAPPED* overlapped)
{
    if (count == 0) {
        return 0;
    }
    if (!isOpen()) {
        LANG_THROW(Lang::Exception("IoHandle not open"));
    }
    DWORD done = 0;
    if (!WriteFile(m_handle.get(), buffer, callCount(count), &done, overlapped)) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return done;
}

int64_t IoHandle::seek(int64_t offset, int32_t origin)
{
    if (!isOpen()) {
        LANG_THROW(Lang::Exception("File not open"));
    }
    // SetFilePointer takes the distance in two halves: 0x100000005 goes in as high 1 and low 5,
    // and -1 as all ones in both. On return high holds the upper half of the new position.
    const auto bits = static_cast<uint64_t>(offset);
    LONG high = static_cast<LONG>(static_cast<uint32_t>(bits >> 32));
    const DWORD low = SetFilePointer(m_handle.get(), static_cast<LONG>(static_cast<uint32_t>(bits)), &high,
                                     static_cast<DWORD>(origin));
    // 0xFFFFFFFF is also a valid low half, as in position 0x1FFFFFFFF, so only the last error
    // tells a failure from a success.
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD lastError = GetLastError();
        if (lastError != NO_ERROR) {
            LANG_THROW(Win32::Exception(lastError));
        }
    }
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

void IoHandle::flush()
{
    if (!isOpen()) {
        LANG_THROW(Lang::Exception("IoHandle not open"));
    }
    if (!FlushFileBuffers(m_handle.get())) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

void IoHandle::setSize(uint64_t size)
{
    // SetEndOfFile acts at the current position, so the seek has to come first.
    seek(static_cast<int64_t>(size), System::Io::SeekBegin);
    if (!SetEndOfFile(m_handle.get())) {
        throw Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

} // namespace Win32
