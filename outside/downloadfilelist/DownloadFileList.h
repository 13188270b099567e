// The download file list (CLSID_DownloadFileList): the files a download sends, in the order they
// were added, each with its kind (17 flash programmer, 19 boot image, 22 without a path). It
// answers IDownloadFileList: AddFile keeps a copy of the path (null stays null), get_Count and
// GetFile read the entries back, as the agent does through the remoting. It is a plain
// in-process object of the client, not a component of the server; any thread may call it.
#pragma once

#include "com/Bstr.h"
#include "com/atl/Atl.h"
#include "contract/DownloadAgent.h"
#include "win32/sync/Lock.h"

#include <string>
#include <vector>

namespace Zelk::Outside {

inline constexpr char DownloadFileListProgId[] = "Brevanta.DownloadFileList.1";

class CDownloadFileList : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CDownloadFileList, &CLSID_DownloadFileList>,
                          public IDownloadFileList {
public:
    DECLARE_NOT_AGGREGATABLE(CDownloadFileList)
    BEGIN_COM_MAP(CDownloadFileList)
    COM_INTERFACE_ENTRY(IDownloadFileList)
    END_COM_MAP()

    HRESULT AddFile(LONG kind, BSTR path) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT GetFile(LONG index, LONG* kind, BSTR* path) override;

private:
    struct Entry {
        LONG kind = 0;
        bool hasPath = false;
        std::u16string path;
    };
    platform::Lock m_lock{"the download file list's lock"};
    std::vector<Entry> m_entries ZELK_GUARDED_BY(m_lock);
};

} // namespace Zelk::Outside
