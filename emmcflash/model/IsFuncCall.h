// The call context of one nesting level of a statement: set when the level is the argument list
// of a function call, with the function's name and the depth of the operand stack when the call
// began. Outside a call it is {false, empty, 0}.
#pragma once

#include "Lang/String.h"

#include <cstddef>

struct IsFuncCall {
    bool isCall = false;
    Lang::String name;
    size_t depth = 0;
};
