#include "win32/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace RandomTest_test {

TEST(Random, FillsEveryByteAndNeverRepeats)
{
    // Large enough to need more than one read of the source on some kernels.
    std::vector<uint8_t> a(1 << 20, 0);
    std::vector<uint8_t> b(1 << 20, 0);
    ASSERT_TRUE(platform::randomBytes(a.data(), a.size()));
    ASSERT_TRUE(platform::randomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    // Every byte value turns up in a megabyte, so the whole buffer was written.
    std::array<bool, 256> seen{};
    for (uint8_t byte : a) {
        seen[byte] = true;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
    EXPECT_TRUE(platform::randomBytes(nullptr, 0));
}

} // namespace RandomTest_test
