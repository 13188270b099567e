/*
 * Passes the progress, log lines and errors of an image write on to the dialog's controls, and
 * hands back the settings fixed at construction. The device and digest reports format their lines
 * and send them through ReportText to the log. Progress goes straight to the two bars, while
 * errors bypass the log and open a message box.
 */
#include "BuildParams.h"

#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include "ui/ShownPath.h"
#include "ui/mfc/Controls.h"

#include "Xtl/Format.h"

// Members are initialised in the order the header declares them, so m_log is ready for the lines
// the body writes.
CBuildParams::CBuildParams(CWnd* enableWindow, const std::vector<Lang::String>& searchPaths, HANDLE cancelEvent,
                           CProgressCtrl* overallProgress, CProgressCtrl* itemProgress, uint32_t sectorSize,
                           CRichEditCtrl* log, int64_t deviceSize)
    : m_defaultPath(searchPaths.empty() ? Lang::String() : searchPaths.front()),
      m_cancelEvent(cancelEvent),
      m_enableWindow(enableWindow),
      m_overallProgress(overallProgress),
      m_itemProgress(itemProgress),
      m_sectorSize(sectorSize),
      m_log(log),
      m_enable(enableWindow),
      m_searchPaths(searchPaths),
      m_deviceSize(deviceSize)
{
    uint32_t number = 0;
    for (const Lang::String& folder : m_searchPaths) {
        m_log.AddLineF(u"Search path %u = %s", ++number, Lang::String(platform::ui::shownPath(folder)));
    }
}

CBuildParams::~CBuildParams() = default;

Lang::String CBuildParams::GetDefaultPath()
{
    return m_defaultPath;
}

HANDLE CBuildParams::GetCancelEvent()
{
    return m_cancelEvent;
}

HWND CBuildParams::GetWindowHandle()
{
    // Also null when the window object exists but has no window created yet.
    return m_enableWindow ? m_enableWindow->GetSafeHwnd() : nullptr;
}

void CBuildParams::SetOverallRange(uint32_t count)
{
    if (!m_overallProgress) {
        return;
    }
    // With steps of 1, a count of 5 puts the bar at 3 after the third finished section.
    m_overallProgress->SetRange32(0, int(count));
    m_overallProgress->SetStep(1);
}

void CBuildParams::StepOverall()
{
    if (m_overallProgress) {
        m_overallProgress->StepIt();
    }
}

void CBuildParams::ResetItemProgress()
{
    if (!m_itemProgress) {
        return;
    }
    // The range of 0 to 100 lets SetItemProgress use the percentage as the position unchanged.
    m_itemProgress->SetRange32(0, 100);
    m_itemProgress->SetPos(0);
}

void CBuildParams::SetItemProgress(uint32_t percent)
{
    if (m_itemProgress) {
        m_itemProgress->SetPos(int(percent));
    }
}

void CBuildParams::ResetCancel()
{
    // CopyData calls this before its first wait; a signal left from an earlier cancel would
    // otherwise end the new transfer there.
    ResetEvent(m_cancelEvent);
}

uint32_t CBuildParams::GetSectorSize()
{
    return m_sectorSize;
}

void CBuildParams::ReportText(const Lang::String& text)
{
    m_log.AddLine(text);
}

void CBuildParams::ReportDevice(const Lang::String& friendlyName, const Lang::String& devicePath,
                                const Lang::String& deviceInstance, const Lang::String& deviceNumber,
                                const Lang::String& deviceLetter, const Lang::String& volumeName,
                                const Lang::String& deviceSize, const Lang::String& blockSize)
{
    ReportText(Xtl::format(u"Friendly Name: \"%s\"", friendlyName));
    ReportText(Xtl::format(u"Device Path:   %s", devicePath));
    ReportText(Xtl::format(u"Device Inst:   %s", deviceInstance));
    ReportText(Xtl::format(u"Device Number: %s", deviceNumber));
    ReportText(Xtl::format(u"Device Letter: %s", deviceLetter));
    ReportText(Xtl::format(u"Volume Name:   %s", volumeName));
    ReportText(Xtl::format(u"Device Size:   %s bytes", deviceSize));
    ReportText(Xtl::format(u"Block Size:    %s bytes", blockSize));
}

void CBuildParams::ReportMd5(const std::array<uint8_t, 16>& digest)
{
    Lang::String hex;
    for (uint8_t b : digest) {
        // Two digits a byte keep leading zeros: 10 gives "0A", and the digest always has 32
        // digits.
        hex += Xtl::format(u"%02X", uint32_t(b));
    }
    ReportText(Xtl::format(u"MD5: %s", hex));
}

void CBuildParams::ReportError(const Lang::String& text)
{
    // CopyData drains its queued requests before it reports a failure, so none is in flight while
    // the box is open.
    AfxMessageBox(text.c_str(), MB_OK);
}

std::vector<Lang::String> CBuildParams::GetSearchPaths()
{
    return m_searchPaths;
}

DWORD CBuildParams::GetWakeMask()
{
    // Any queued input or message wakes CopyData's wait, which then pumps, so a click on the
    // cancel button gets through during a transfer.
    return QS_ALLINPUT;
}

int64_t CBuildParams::GetDeviceSize()
{
    return m_deviceSize;
}
