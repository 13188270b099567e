// A byte stream over a file of the C run-time library, opened with a disposition, an access
// and a share mode (System/Io/OpenParameters.h). Made through Rc::Heap<System::Io::File>.
//
// Sharing holds between the opens of this process: an open that another denies fails with
// "Failed to Open File". Reads and writes may follow each other in any order.
//
// close (and destruction) never throws and so cannot report a failure to write the last data.
// A caller that must know whether its data reached the file calls closeChecked.
#pragma once

#include "System/Io/BasicStream.h"
#include "System/Io/OpenParameters.h"
#include "System/Path.h"

#include <cstdio>
#include <string>

namespace System::Io {

// What a disposition needs of the path: create new (1) refuses an existing entry and the empty
// path ("File: <path> already exists."); create always (2) deletes an existing file; open
// existing (3) and truncate existing (5) need an existing entry that is not a directory
// ("File: <path> does not exist."); open always (4) needs nothing.
void verifyOpenRequirements(const Path& path, uint32_t disposition);

// The run-time library's mode for an open: read "rb"; write "ab" with append, else "wb"; read
// and write "wb+" to truncate, else "ab+" with append, else "rb+" for an existing file and
// "wb+" for a new one. Any other access throws "Illegal Open Mode".
std::string buildModeString(const Path& path, uint32_t disposition, uint32_t access, bool append);

class File : public BasicStream<unsigned char> {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Open already: "File already open". Then verifyOpenRequirements and buildModeString; a
    // failed open throws Lang::ErrnoException "Failed to Open File \"<path>\"" with its errno.
    void open(const Path& path, uint32_t disposition, uint32_t access, uint32_t share, bool append);
    // A new file in the temporary folder, for reading and writing, gone when it is closed. A
    // failure throws Lang::ErrnoException "Failed to open temp file".
    void openTemp();
    // A new File on a temporary file (openTemp).
    static Rc::Pointer<File> createTemp();

    // Closes (failures dropped); closing a closed file does nothing.
    void close() override;
    // Writes the buffered data through to the disk and closes; a failure throws
    // Lang::ErrnoException ("fflush failed", "fsync failed" or "fclose failed") after the file
    // has been closed. A closed file does nothing.
    void closeChecked();

    // 0 for a count of 0, even when closed; 0 at the end of the file.
    size_t read(unsigned char* buffer, size_t count) override;
    size_t write(const unsigned char* buffer, size_t count) override;
    int64_t seek(int64_t offset, int32_t origin) override;
    void flush() override;
    // Does nothing.
    void setSize(uint64_t size) override;

    bool eof() const;
    bool isOpen() const { return m_file != nullptr; }

private:
    enum class LastOperation { None, Read, Write };

    Path m_path;
    FILE* m_file = nullptr;
    LastOperation m_last = LastOperation::None;
};

} // namespace System::Io
