/*
 * Supplies batch jobs with fixed answers and a console for text. The progress, device and digest
 * calls do nothing, and errors take the same way out as plain text.
 */
#include "FileCopyParams.h"

#include "win32/sync/Event.h"

// The event is manual-reset and starts unsignalled: once set, it would stay set for every waiter
// until ResetCancel.
CFileCopyParams::CFileCopyParams(const std::vector<Lang::String>& searchPaths, COutputConsole* output,
                                 int64_t deviceSize)
    : m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_output(output),
      m_searchPaths(searchPaths),
      m_deviceSize(deviceSize)
{}

CFileCopyParams::~CFileCopyParams() = default;

Lang::String CFileCopyParams::GetDefaultPath()
{
    return Lang::String();
}

HANDLE CFileCopyParams::GetCancelEvent()
{
    return m_cancelEvent.get();
}

HWND CFileCopyParams::GetWindowHandle()
{
    return nullptr;
}

void CFileCopyParams::SetOverallRange(uint32_t) {}

void CFileCopyParams::StepOverall() {}

void CFileCopyParams::ResetItemProgress() {}

void CFileCopyParams::SetItemProgress(uint32_t) {}

void CFileCopyParams::ResetCancel()
{
    ResetEvent(m_cancelEvent.get());
}

uint32_t CFileCopyParams::GetSectorSize()
{
    return 512;
}

void CFileCopyParams::ReportText(const Lang::String& text)
{
    // Without a console the text is dropped silently.
    if (m_output) {
        // The text is an argument and not the format, so a percent sign in a path prints as it is.
        m_output->Printf(u"%s\n", text);
    }
}

void CFileCopyParams::ReportDevice(const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&,
                                   const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&)
{}

void CFileCopyParams::ReportMd5(const std::array<uint8_t, 16>&) {}

bool CFileCopyParams::ShowsMd5()
{
    return false;
}

void CFileCopyParams::ReportError(const Lang::String& text)
{
    ReportText(text);
}

std::vector<Lang::String> CFileCopyParams::GetSearchPaths()
{
    return m_searchPaths;
}

DWORD CFileCopyParams::GetWakeMask()
{
    // An empty mask lets no window message end a wait.
    return 0;
}

int64_t CFileCopyParams::GetDeviceSize()
{
    return m_deviceSize;
}
