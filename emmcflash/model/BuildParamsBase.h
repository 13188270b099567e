// The operation context of every write of the image model: where text, errors, progress and
// digests go, the cancel event, the search folders for input files, and the sector size and
// byte size of the target. The model never talks to a window or a console itself; the dialog
// and the batch jobs each give it a context.
#pragma once

#include "Lang/String.h"

#include "win32/sync/Handle.h"
#include "win32/windows/Window.h"

#include <array>
#include <cstdint>
#include <vector>

class CBuildParamsBase {
public:
    virtual ~CBuildParamsBase();

    // A folder the context offers as the default location.
    virtual Lang::String GetDefaultPath() = 0;
    // The event that becomes signalled when the user cancels.
    virtual HANDLE GetCancelEvent() = 0;
    // The window whose messages waits pump, or null.
    virtual HWND GetWindowHandle() = 0;
    // Sets up the overall progress for count steps.
    virtual void SetOverallRange(uint32_t count) = 0;
    // One finished section.
    virtual void StepOverall() = 0;
    // The progress of one transfer starts at 0 %.
    virtual void ResetItemProgress() = 0;
    virtual void SetItemProgress(uint32_t percent) = 0;
    // Returns the cancel event to unsignalled.
    virtual void ResetCancel() = 0;
    // The target's sector size in bytes.
    virtual uint32_t GetSectorSize() = 0;
    // One line of progress text, taken literally.
    virtual void ReportText(const Lang::String& text) = 0;
    // The identity of the target device, as eight texts.
    virtual void ReportDevice(const Lang::String& friendlyName, const Lang::String& devicePath,
                              const Lang::String& deviceInstance, const Lang::String& deviceNumber,
                              const Lang::String& deviceLetter, const Lang::String& volumeName,
                              const Lang::String& deviceSize, const Lang::String& blockSize) = 0;
    // The MD5 of the data just written.
    virtual void ReportMd5(const std::array<uint8_t, 16>& digest) = 0;
    // Whether ReportMd5 shows the digest to anyone; the copy engine computes none otherwise.
    virtual bool ShowsMd5();
    // An error, taken literally.
    virtual void ReportError(const Lang::String& text) = 0;
    // A copy of the search folders, in order.
    virtual std::vector<Lang::String> GetSearchPaths() = 0;
    // The queue-status mask for which waits wake up to pump messages (0: never).
    virtual DWORD GetWakeMask() = 0;
    // The target's size in bytes.
    virtual int64_t GetDeviceSize() = 0;
};
