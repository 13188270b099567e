// The naming key of a TCP peer and the packing of a dotted address, as pure values (peers
// outside loopback cannot connect in a test).
#include "TcpServer/TcpNaming.h"

#include <gtest/gtest.h>

namespace TcpNamingTest_test {

// The naming key as a table: modes 0 to 2, a peer in 192.254.0.0/16 and one outside it, each
// from two ports.
TEST(TcpNaming, KeyByNamingMode)
{
    const uint32_t linkPeer = 0xC0FE0304;  // 192.254.3.4
    const uint32_t otherPeer = 0x0A000004; // 10.0.0.4
    const struct {
        int32_t mode;
        uint32_t address;
        uint16_t port;
        uint64_t key;
    } cases[] = {
        {0, linkPeer, 5000, 0xC0FE0304FFFF0000},   {0, linkPeer, 6000, 0xC0FE0304FFFF0000},
        {0, otherPeer, 5000, 0x0A000004FFFF0000},  {0, otherPeer, 6000, 0x0A000004FFFF0000},
        {1, linkPeer, 5000, 0xC0FE030400001388},   {1, linkPeer, 6000, 0xC0FE030400001770},
        {1, otherPeer, 5000, 0x0A00000400001388},  {1, otherPeer, 6000, 0x0A00000400001770},
        {2, linkPeer, 5000, 0xC0FE0304FFFF0000},   {2, linkPeer, 6000, 0xC0FE0304FFFF0000},  // one port
        {2, otherPeer, 5000, 0x0A00000400001388},  {2, otherPeer, 6000, 0x0A00000400001770}, // two ports
        {2, 0xA9FE0304, 5000, 0xA9FE030400001388}, // 169.254 is not the address-only range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << std::hex << c.address << " " << std::dec
                                        << c.port);
        EXPECT_EQ(TcpNaming::namingKey(c.address, c.port, c.mode), c.key);
        // A key by address and port names one connection at a time.
        EXPECT_EQ(TcpNaming::keyOfOneConnection(c.key), c.mode == 1 || (c.mode == 2 && c.address != linkPeer));
    }
}

TEST(TcpNaming, AddressPacking)
{
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010A},
        {"127.0.0.1", 0x7F000001},
        {"256.1.1.1", 0x00010101}, // each number cut to its low 8 bits
        {"1.2.3.4 and more", 0x01020304},
        {"1.2.3.4:2500", 0x01020304},
        {"1.2.3", 0},
        {"", 0},
        {"localhost", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TcpNaming::packDottedAddress(c.text), c.packed);
    }
}

} // namespace TcpNamingTest_test
