/*
 * Keeps the entries in one vector under a lock: AddFile appends, and the readers address entries
 * by an index from 0 to the count less one. Paths are copied on the way in and again on the way
 * out.
 */
#include "DownloadFileList.h"

#include "packet/ComponentLibrary.h"

namespace Zelk::Outside {

HRESULT CDownloadFileList::AddFile(LONG kind, BSTR path)
{
    // SysStringLen gives the length, so embedded zeros survive. hasPath keeps a null path apart
    // from an empty one.
    Entry entry{kind, path != nullptr, path != nullptr ? std::u16string(path, SysStringLen(path)) : std::u16string()};
    platform::LockGuard guard(m_lock);
    m_entries.push_back(std::move(entry));
    return S_OK;
}

HRESULT CDownloadFileList::get_Count(LONG* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    platform::LockGuard guard(m_lock);
    *count = static_cast<LONG>(m_entries.size());
    return S_OK;
}

HRESULT CDownloadFileList::GetFile(LONG index, LONG* kind, BSTR* path)
{
    if (kind == nullptr || path == nullptr) {
        return E_POINTER;
    }
    *path = nullptr;
    platform::LockGuard guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return E_INVALIDARG;
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    if (entry.hasPath) {
        *path = SysAllocStringLen(entry.path.data(), static_cast<UINT>(entry.path.size()));
        // Returns before the kind is written, leaving *path null.
        if (*path == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    *kind = entry.kind;
    return S_OK;
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CDownloadFileList, CLSID_DownloadFileList, Zelk::Outside::DownloadFileListProgId,
                       "DownloadFileList Class")
