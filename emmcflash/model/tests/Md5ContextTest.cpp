#include "Md5Context.h"
#include "ModelTest.h"

#include <gtest/gtest.h>

#include <string>

namespace Md5ContextTest_test {

// The digests of RFC 1321's test suite, from a context that is fed (or not) after any number of
// Final calls: each Final starts the context again, empty, whether or not it was ever fed.
TEST(Md5Context, DigestsOfTheTestSuiteAcrossFinals)
{
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},    {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"}, {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    Md5Context md5;
    EXPECT_EQ(ModelTest::hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e"); // never fed
    for (const auto& [text, digest] : suite) {
        SCOPED_TRACE(text);
        md5.Update(text.data(), text.size());
        EXPECT_EQ(ModelTest::hex(md5.Final()), digest);
    }
    // Fed in pieces, empty ones among them.
    Md5Context pieces;
    pieces.Update("mess", 4);
    pieces.Update("", 0);
    pieces.Update("age digest", 10);
    EXPECT_EQ(ModelTest::hex(pieces.Final()), "f96b697d7cb7938d525a2f31aaf161d0");
}

} // namespace Md5ContextTest_test
