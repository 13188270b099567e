/*
 * Appends lines to a rich edit control and scrolls it to keep the newest in view. AddFormatted
 * checks the length and hands on to AddLine, which calls Measure until the number of fitting lines
 * is known.
 */
#include "StatusScrollCtrl.h"

#include "ui/mfc/Controls.h"

CStatusScrollCtrl::~CStatusScrollCtrl() = default;

void CStatusScrollCtrl::Measure()
{
    RECT format{};
    m_edit->GetRect(&format);
    const int first = m_edit->GetFirstVisibleLine();
    const int next = m_edit->LineIndex(first + 1);
    // The line height is the distance between two neighbouring lines, so without a second one the
    // count stays 0 and the next AddLine measures again.
    if (next <= 0) {
        return;
    }
    const int height = m_edit->GetCharPos(next).y - m_edit->GetCharPos(m_edit->LineIndex(first)).y;
    if (height > 0) {
        m_lineCount = (format.bottom - format.top) / height;
    }
}

void CStatusScrollCtrl::AddLine(const Lang::String& text)
{
    if (!m_edit || !m_edit->GetSafeHwnd()) {
        return;
    }
    if (m_lineCount == 0) {
        Measure();
    }
    // The caret rests at the end of the log, so replacing the selection appends.
    m_edit->ReplaceSel((text + u"\r\n").c_str(), FALSE);
    // With 30 lines, the first visible one at index 10 and room for 15, 20 lie below and the log
    // scrolls by 5.
    const int below = m_edit->GetLineCount() - m_edit->GetFirstVisibleLine();
    if (m_lineCount < below) {
        m_edit->LineScroll(below - m_lineCount);
    }
}

bool CStatusScrollCtrl::AddFormatted(const Lang::String& line)
{
    if (line.size() > maxFormattedLength) {
        return false;
    }
    AddLine(line);
    return true;
}
