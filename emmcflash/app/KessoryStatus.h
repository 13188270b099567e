// Where the download agent driver (Kessory) reports an NV backup or restore: log lines and a
// progress position from 0 to 100. KessoryStatusUI is the main dialog's: progress bar 1007 and
// the status log over rich edit 1013.
#pragma once

#include "StatusScrollCtrl.h"

#include "Lang/String.h"
#include "Xtl/Format.h"

#include <cstdint>

class CProgressCtrl;
class CRichEditCtrl;

class KessoryStatus {
public:
    // The longest formatted line AddLineF appends; a longer one is dropped whole.
    static constexpr size_t maxFormattedLength = 255;

    virtual ~KessoryStatus() = default;

    virtual void AddLine(const Lang::String& text) = 0;
    // The range 0..100.
    virtual void SetRange() = 0;
    // Step 1, position 0.
    virtual void ResetProgress() = 0;
    virtual void SetPos(int32_t position) = 0;
    virtual void StepIt() = 0;

    template<class... Args>
    void AddLineF(const char16_t* format, const Args&... args)
    {
        const Lang::String line = Xtl::format(format, args...);
        if (line.size() <= maxFormattedLength) {
            AddLine(line);
        }
    }
};

class KessoryStatusUI : public KessoryStatus {
public:
    // Neither is owned; both must outlive the object.
    KessoryStatusUI(CProgressCtrl* progress, CRichEditCtrl* log);

    void AddLine(const Lang::String& text) override;
    void SetRange() override;
    void ResetProgress() override;
    void SetPos(int32_t position) override;
    void StepIt() override;

private:
    CProgressCtrl* m_progress;
    CStatusScrollCtrl m_log;
};
