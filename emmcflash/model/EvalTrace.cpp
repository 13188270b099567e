/*
 * Keeps the trace entries in order, each cut to its limit before it is stored, and joins them on
 * request.
 */
#include "EvalTrace.h"

void EvalTrace::AppendText(Lang::String entry)
{
    if (entry.size() > maxEntry) {
        entry.resize(maxEntry);
    }
    m_entries.push_back(std::move(entry));
}

Lang::String EvalTrace::GetText() const
{
    Lang::String text;
    for (const Lang::String& entry : m_entries) {
        text += entry;
        text += u' ';
    }
    return text;
}
