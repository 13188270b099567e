/*
 * Every text reaches the bar through SetText, in parts 0 to 2 for the counts and 3 for the state.
 * Init must run first, as it makes the parts that the setters write to.
 */
#include "TovikStatBar.h"

#include "ConfigAppStrings.h"
#include "Resource.h"

void CTovikStatBar::Init()
{
    SetParts(4, partRights);
    SetStatusText(IDS_SERVER_RUNNING);
    SetPhoneCount(0);
    SetPortCount(0);
    SetClientCount(0);
}

void CTovikStatBar::SetStatusText(UINT id)
{
    declareConfigAppStrings();
    CString text;
    text.LoadString(id);
    SetText(text, 3, 0);
}

void CTovikStatBar::SetPhoneCount(SHORT count)
{
    setCount(0, IDS_PHONE_COUNT, count);
}

void CTovikStatBar::SetPortCount(SHORT count)
{
    setCount(1, IDS_PORT_COUNT, count);
}

void CTovikStatBar::SetClientCount(SHORT count)
{
    setCount(2, IDS_CLIENT_COUNT, count);
}

void CTovikStatBar::setCount(int part, UINT formatId, SHORT count)
{
    declareConfigAppStrings();
    CString text;
    // The format comes from the string table and its argument passes through a variable argument
    // list, so the count is widened to int explicitly.
    text.Format(formatId, static_cast<int>(count));
    SetText(text, part, 0);
}
