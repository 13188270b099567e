// The string section a resource-only library carries (win32/modules/StringSection.h): what the encoder
// writes the decoder reads back, and bytes that are no such table are refused rather than read
// past their end.
#include "win32/modules/StringSection.h"

#include <gtest/gtest.h>

#include <vector>

namespace StringSectionTest_test {

using platform::resources::StringEntry;

constexpr StringEntry entries[] = {{7, u"seven"}, {65535, u""}, {300, u"\u00e9t\u00e9 \u20ac"}};
constexpr auto encoded =
    platform::resources::encodeStringSection<platform::resources::stringSectionSize(entries)>(entries);

std::vector<std::pair<UINT, std::u16string>> decode(const std::vector<unsigned char>& bytes, bool& ok)
{
    std::vector<std::pair<UINT, std::u16string>> out;
    ok = platform::resources::decodeStringSection(bytes.data(), bytes.size(), out);
    return out;
}

TEST(StringSection, WhatTheEncoderWritesTheDecoderReadsBack)
{
    bool ok = false;
    const auto decoded = decode(std::vector<unsigned char>(encoded.begin(), encoded.end()), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(decoded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded[i].first, entries[i].id);
        EXPECT_EQ(decoded[i].second, entries[i].text);
    }
    EXPECT_EQ(encoded.size(), 8u + 3 * 8u + 2 * (5 + 0 + 5));
}

TEST(StringSection, BytesThatAreNoTableAreRefused)
{
    const std::vector<unsigned char> whole(encoded.begin(), encoded.end());
    std::vector<std::vector<unsigned char>> bad = {
        {},                                                           // nothing
        std::vector<unsigned char>(whole.begin(), whole.begin() + 6), // cut inside the count
        std::vector<unsigned char>(whole.begin(), whole.end() - 1),   // cut inside the last text
        whole,                                                        // a byte too many (below)
        whole,                                                        // another magic (below)
        whole,                                                        // a length beyond the end (below)
    };
    bad[3].push_back(0);
    bad[4][0] = 'X';
    bad[5][12] = 0xFF; // the first entry's length, low byte
    bad[5][15] = 0x7F; // and high byte: far beyond the bytes there are
    for (size_t i = 0; i < bad.size(); ++i) {
        bool ok = true;
        decode(bad[i], ok);
        EXPECT_FALSE(ok) << "case " << i;
    }
}

} // namespace StringSectionTest_test
