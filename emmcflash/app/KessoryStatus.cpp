/*
 * Passes the agent driver's reports on to two controls: log lines go to the rich edit through
 * m_log, while range, step and position go straight to the progress bar.
 */
#include "KessoryStatus.h"

#include "ui/mfc/Controls.h"

KessoryStatusUI::KessoryStatusUI(CProgressCtrl* progress, CRichEditCtrl* log) : m_progress(progress), m_log(log) {}

void KessoryStatusUI::AddLine(const Lang::String& text)
{
    m_log.AddLine(text);
}

void KessoryStatusUI::SetRange()
{
    m_progress->SetRange32(0, 100);
}

void KessoryStatusUI::ResetProgress()
{
    m_progress->SetStep(1);
    m_progress->SetPos(0);
}

void KessoryStatusUI::SetPos(int32_t position)
{
    m_progress->SetPos(position);
}

void KessoryStatusUI::StepIt()
{
    m_progress->StepIt();
}
