// The operation context of the dialog's image writes: progress on the overall bar (one step a
// finished section) and the item bar (percent of one transfer), text lines in the status log,
// errors in a modal message box (the write waits for the user's answer), and the dialog's
// cancel event and cancel button, which waits pump messages for. The cancel button is enabled
// while any dialog context lives.
//
// The window objects and the cancel event belong to the dialog and must outlive the context;
// a null window object is left alone.
#pragma once

#include "BuildParamsBase.h"
#include "ButtonEnable2.h"
#include "StatusScrollCtrl.h"

class CProgressCtrl;
class CRichEditCtrl;
class CWnd;

class CBuildParams : public CBuildParamsBase {
public:
    // The default path is the first search folder (empty when there is none); each folder is
    // reported in the log as "Search path <n> = <folder>", numbered from 1.
    CBuildParams(CWnd* enableWindow, const std::vector<Lang::String>& searchPaths, HANDLE cancelEvent,
                 CProgressCtrl* overallProgress, CProgressCtrl* itemProgress, uint32_t sectorSize, CRichEditCtrl* log,
                 int64_t deviceSize);
    ~CBuildParams() override;
    CBuildParams(const CBuildParams&) = delete;
    CBuildParams& operator=(const CBuildParams&) = delete;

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
    void ReportError(const Lang::String& text) override;
    std::vector<Lang::String> GetSearchPaths() override;
    DWORD GetWakeMask() override;
    int64_t GetDeviceSize() override;

private:
    Lang::String m_defaultPath;
    HANDLE m_cancelEvent;
    CWnd* m_enableWindow;
    CProgressCtrl* m_overallProgress;
    CProgressCtrl* m_itemProgress;
    uint32_t m_sectorSize;
    CStatusScrollCtrl m_log;
    CButtonEnable2 m_enable;
    std::vector<Lang::String> m_searchPaths;
    int64_t m_deviceSize;
};
