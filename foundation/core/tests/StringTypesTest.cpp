/*
 * Pins Lang::String to std::u16string when ZELK_WIDE_STRING is set, and to std::string otherwise.
 */
#include "Lang/String.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace StringTypesTest_test {

TEST(StringTypes, BuildVariant)
{
#if ZELK_WIDE_STRING
    EXPECT_TRUE((std::is_same_v<Lang::String, std::u16string>));
#else
    EXPECT_TRUE((std::is_same_v<Lang::String, std::string>));
#endif
}

} // namespace StringTypesTest_test
