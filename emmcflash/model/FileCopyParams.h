// The operation context of the batch jobs: every text and error is one console line, there is
// no progress, no MD5 and no device line, the sector size is 512 and waits never pump messages.
// Its cancel event is its own; nothing in a batch job sets it.
#pragma once

#include "BuildParamsBase.h"
#include "OutputConsole.h"

#include "win32/Unique.h"

class CFileCopyParams : public CBuildParamsBase {
public:
    // output is not owned and must outlive the context.
    CFileCopyParams(const std::vector<Lang::String>& searchPaths, COutputConsole* output, int64_t deviceSize);
    ~CFileCopyParams() override;
    CFileCopyParams(const CFileCopyParams&) = delete;
    CFileCopyParams& operator=(const CFileCopyParams&) = delete;

    Lang::String GetDefaultPath() override;
    HANDLE GetCancelEvent() override;
    HWND GetWindowHandle() override;
    void SetOverallRange(uint32_t count) override;
    void StepOverall() override;
    void ResetItemProgress() override;
    void SetItemProgress(uint32_t percent) override;
    void ResetCancel() override;
    uint32_t GetSectorSize() override;
    void ReportText(const Lang::String& text) override;
    void ReportDevice(const Lang::String& friendlyName, const Lang::String& devicePath,
                      const Lang::String& deviceInstance, const Lang::String& deviceNumber,
                      const Lang::String& deviceLetter, const Lang::String& volumeName, const Lang::String& deviceSize,
                      const Lang::String& blockSize) override;
    void ReportMd5(const std::array<uint8_t, 16>& digest) override;
    // False: nothing shows a digest here, so none is computed.
    bool ShowsMd5() override;
    void ReportError(const Lang::String& text) override;
    std::vector<Lang::String> GetSearchPaths() override;
    DWORD GetWakeMask() override;
    int64_t GetDeviceSize() override;

private:
    platform::UniqueHandle m_cancelEvent;
    COutputConsole* m_output;
    std::vector<Lang::String> m_searchPaths;
    int64_t m_deviceSize;
};
