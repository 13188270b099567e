// A counted object on the test's stack whose reference count the tests read. The count starts at
// 1 for the test's own reference, so balanced calls leave count() at 1.
#pragma once

#include "TestInterfaces.h"
#include "com/tests/CountedOnStack.h"

class Probe final : public CountedOnStack<IAlpha> {
public:
    explicit Probe(int32_t value = 0) : m_value(value) {}

    int32_t alpha() override { return m_value; }

private:
    int32_t m_value;
};
