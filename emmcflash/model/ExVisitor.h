// The failure of the completeness check: the message of the first incomplete element.
#pragma once

#include "Lang/String.h"

class CExVisitor {
public:
    explicit CExVisitor(const char16_t* message) : m_message(message) {}

    Lang::String m_message;
};
