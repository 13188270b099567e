// The report sink of the dialog: every line goes to its status log; a formatted line longer
// than 255 characters is not added, and its length is answered.
#pragma once

#include "ReportSpaceAllocator.h"
#include "StatusScrollCtrl.h"

class CReportRichEdit : public CReportSpaceAllocator {
public:
    // log is not owned and must outlive the sink.
    explicit CReportRichEdit(CRichEditCtrl* log) : m_log(log) {}

    void Report(const Lang::String& text) override;

protected:
    int32_t ReportFormatted(const Lang::String& line) override;

private:
    CStatusScrollCtrl m_log;
};
