#include "Md5Pipeline.h"
#include "Md5Context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace Md5PipelineTest_test {

std::string final(Md5Context& md5)
{
    const Md5Context::Digest digest = md5.Final();
    return std::string(digest.begin(), digest.end());
}

// The digest of the bytes a thread feeds, one-shot.
std::string digestOf(const std::vector<uint8_t>& bytes)
{
    Md5Context md5;
    md5.Update(bytes.data(), bytes.size());
    return final(md5);
}

// The engine's way: a few blocks, each refilled as soon as WaitFor says its piece is hashed. A
// WaitFor that returned early would let a block change under the digest; pieces of odd sizes
// and far more of them than the ring holds, with and without waiting for more at a time.
TEST(Md5Pipeline, BlocksReusedAsSoonAsTheirPieceIsHashed)
{
    constexpr size_t blocks = 4;
    constexpr size_t pieces = 3 * Md5Pipeline::ringSize + 7;
    for (const uint64_t more : {uint64_t(0), uint64_t(2), uint64_t(1000)}) {
        SCOPED_TRACE(more);
        std::array<std::vector<uint8_t>, blocks> block;
        std::vector<uint64_t> ticket(pieces);
        std::vector<uint8_t> fed;
        Md5Context md5;
        {
            Md5Pipeline digest(md5);
            uint32_t x = 1;
            for (size_t i = 0; i < pieces; ++i) {
                std::vector<uint8_t>& b = block[i % blocks];
                if (i >= blocks) {
                    digest.WaitFor(ticket[i - blocks], more);
                }
                b.resize(1 + (i * 37) % 700);
                for (uint8_t& c : b) {
                    x = x * 1103515245u + 12345;
                    c = uint8_t(x >> 23);
                }
                fed.insert(fed.end(), b.begin(), b.end());
                ticket[i] = digest.Feed(b.data(), uint32_t(b.size()));
                EXPECT_EQ(ticket[i], i + 1);
            }
        }
        EXPECT_EQ(final(md5), digestOf(fed));
    }
}

// A feeder that never waits, far ahead of the digest: a Feed into a full ring waits for the
// slot it takes, rather than overwriting a piece not hashed yet.
TEST(Md5Pipeline, AFullRingHoldsTheFeederBack)
{
    constexpr size_t pieces = 2 * Md5Pipeline::ringSize + 3;
    constexpr uint32_t pieceSize = 16384;
    std::vector<uint8_t> bytes(pieceSize + 4096);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 7 + i / 251);
    }
    Md5Context md5;
    Md5Context expected;
    {
        Md5Pipeline digest(md5);
        for (size_t i = 0; i < pieces; ++i) {
            digest.Feed(bytes.data() + (i * 61) % 4096, pieceSize);
        }
    }
    for (size_t i = 0; i < pieces; ++i) {
        expected.Update(bytes.data() + (i * 61) % 4096, pieceSize);
    }
    EXPECT_EQ(final(md5), final(expected));
}

// Nothing fed: the pipeline ends at once and the digest is that of no bytes.
TEST(Md5Pipeline, NothingFed)
{
    Md5Context md5;
    {
        Md5Pipeline digest(md5);
    }
    EXPECT_EQ(final(md5), digestOf({}));
}

} // namespace Md5PipelineTest_test
