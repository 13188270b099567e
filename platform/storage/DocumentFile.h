// The file of an open compound file on the disk: its lock, its whole content, and its
// replacement by a new content (platform::FileReplacement: a temporary file beside it, flushed,
// renamed over it; a symbolic link stays a link and the file it leads to is replaced). Private
// to the storage layer.
#pragma once

#include "storage/Storage.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::storage {

class DocumentFile {
public:
    enum class Hold { Shared, Exclusive };

    // Opens and locks an existing file and reads it whole.
    static HRESULT open(LPCOLESTR path, bool write, Hold hold, std::unique_ptr<DocumentFile>& file,
                        std::vector<uint8_t>& content);
    // Puts a new file with `content` in place (replacing an existing one when `replace`, unless
    // another holds it) and locks it.
    static HRESULT create(LPCOLESTR path, bool replace, Hold hold, const std::vector<uint8_t>& content,
                          std::unique_ptr<DocumentFile>& file);

    ~DocumentFile();
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    // Replaces the file's content; on failure the file stays as it was and no temporary file
    // remains.
    HRESULT replace(const std::vector<uint8_t>& content);

private:
    DocumentFile(std::string native, int descriptor, Hold hold)
        : m_native(std::move(native)), m_descriptor(descriptor), m_hold(hold)
    {}

    std::string m_native;
    int m_descriptor;
    Hold m_hold;
};

// The storage code of a Windows error code; `otherwise` for one that has none.
HRESULT storageError(DWORD error, HRESULT otherwise);

} // namespace platform::storage
