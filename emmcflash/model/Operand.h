// One entry of a statement's operand stack: a signed 64-bit value, or void for a function that
// returned nothing (arithmetic refuses a void operand).
#pragma once

#include <cstdint>

struct COperand {
    int64_t value = 0;
    bool isVoid = false;
};
