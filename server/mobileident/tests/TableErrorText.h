// The text of the table exception that a call throws, for the tests of failures.
#pragma once

#include "ExcpMobileIdContainer.h"

#include <string>
#include <utility>

namespace MobileIdTest {

inline constexpr const char* returned = "(nothing thrown)";

// CExcpMobileIdContainer::text() of what the call throws, or `returned`. Anything else it
// throws goes on to the test.
template<class Call>
std::string tableError(Call&& call)
{
    try {
        std::forward<Call>(call)();
    } catch (const CExcpMobileIdContainer& e) {
        return e.text();
    }
    return returned;
}

} // namespace MobileIdTest
