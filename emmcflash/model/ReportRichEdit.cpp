/*
 * Passes report lines to the status log and turns its added-or-not answer into 0 or the refused
 * line's length.
 */
#include "ReportRichEdit.h"

void CReportRichEdit::Report(const Lang::String& text)
{
    m_log.AddLine(text);
}

int32_t CReportRichEdit::ReportFormatted(const Lang::String& line)
{
    return m_log.AddFormatted(line) ? 0 : int32_t(line.size());
}
