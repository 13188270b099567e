// Report sinks: where the element-store checks and the older image layout send their texts.
// ReportF formats with the UTF-16 format (Xtl::format) and hands the line to the sink, which
// answers what it did with it (the log answers the length of a line too long to add).
#pragma once

#include "Lang/String.h"
#include "Xtl/Format.h"

#include <cstdint>

class CReportSpaceAllocator {
public:
    virtual ~CReportSpaceAllocator();

    virtual void Report(const Lang::String& text) = 0;

    template<class... Args>
    int32_t ReportF(const char16_t* format, const Args&... args)
    {
        return ReportFormatted(Xtl::format(format, args...));
    }

protected:
    virtual int32_t ReportFormatted(const Lang::String& line) = 0;
};

// The sink that discards everything.
class CReportNull : public CReportSpaceAllocator {
public:
    void Report(const Lang::String&) override {}

protected:
    int32_t ReportFormatted(const Lang::String&) override { return 0; }
};
