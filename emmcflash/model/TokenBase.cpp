/*
 * Supplies the defaults for tokens that take no text, carry no value or cannot be applied as
 * operators.
 */
#include "TokenBase.h"

#include "ParseEx.h"

CTokenBase::~CTokenBase() = default;

void CTokenBase::SetText(std::u16string_view) {}

int64_t CTokenBase::GetValue() const
{
    return 0;
}

void CTokenBase::Apply(OperandStack&)
{
    throw ParseEx(u"base syntax");
}
