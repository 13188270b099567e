// A byte stream over a Windows file handle, with reads and writes on the caller's OVERLAPPED
// records.
//
// It lives inside its owner or on the stack as Rc::Local<Win32::IoHandle>. An overlapped
// operation that does not complete at once reaches the caller as Win32::Exception 997
// (ERROR_IO_PENDING); waiting for it on the record's event and collecting its count are the
// caller's task.
#pragma once

#include "System/Io/BasicStream.h"
#include "System/Io/OpenParameters.h"
#include "System/Path.h"

#include "win32/Unique.h"
#include "win32/files/FileApi.h"

namespace Win32 {

class IoHandle : public System::Io::BasicStream<unsigned char> {
public:
    IoHandle() = default;
    IoHandle(const IoHandle&) = delete;
    IoHandle& operator=(const IoHandle&) = delete;

    // Closes the handle (when open) and forgets the path; never throws.
    void close() override;
    // 0 for a count of 0. Closed: Lang::Exception "IoHandle not open"; a null buffer:
    // Lang::Exception "read buffer is NULL"; a failed read: Win32::Exception.
    size_t read(unsigned char* buffer, size_t count) override;
    // 0 for a count of 0. Closed: "IoHandle not open"; a failed write: Win32::Exception.
    size_t write(const unsigned char* buffer, size_t count) override;
    // Closed: Lang::Exception "File not open"; a failure: Win32::Exception.
    int64_t seek(int64_t offset, int32_t origin) override;
    void flush() override;
    // Moves to size and ends the file there; the position stays at size.
    void setSize(uint64_t size) override;
    virtual ~IoHandle();

    virtual size_t readOverlapped(unsigned char* buffer, size_t count, OVERLAPPED* overlapped);
    virtual size_t writeOverlapped(const unsigned char* buffer, size_t count, OVERLAPPED* overlapped);

    // Open parameters as System::Io names them: access 1 read, 2 write, 3 both, anything else
    // none (queries only); share 1 read, 2 write, 3 both, anything else none; dispositions 1 to 5
    // (anything else is refused by the system). Open already: Lang::Exception
    // "IoHandle already open"; a failed open: Win32::Exception with the system's error.
    virtual void open(const System::Path& path, uint32_t disposition, uint32_t access, uint32_t share,
                      DWORD flagsAndAttributes = 0, LPSECURITY_ATTRIBUTES security = nullptr,
                      HANDLE templateFile = nullptr);
    virtual bool isOpen() const;
    virtual System::Path getPath() const;

    // The handle (INVALID_HANDLE_VALUE while closed), for queries such as
    // GetFileInformationByHandle.
    HANDLE getHandle() const { return m_handle ? m_handle.get() : INVALID_HANDLE_VALUE; }

private:
    size_t readFile(unsigned char* buffer, size_t count, OVERLAPPED* overlapped);
    size_t writeFile(const unsigned char* buffer, size_t count, OVERLAPPED* overlapped);

    System::Path m_path;
    platform::UniqueHandle m_handle;
};

} // namespace Win32
