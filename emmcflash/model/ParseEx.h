// The failure of a statement: every error of the expression evaluator and of the functions a
// statement calls is a ParseEx whose message names what went wrong. The line field is -1 when
// not given and is never shown.
#pragma once

#include "Lang/String.h"

#include <cstdint>

class ParseEx {
public:
    explicit ParseEx(Lang::String message, int32_t line = -1) : m_message(std::move(message)), m_line(line) {}
    virtual ~ParseEx() = default;

    const Lang::String& GetMessage() const { return m_message; }
    int32_t GetLine() const { return m_line; }

private:
    Lang::String m_message;
    int32_t m_line;
};
