// The naming key that recognises a TCP peer that connects again, and the packing of a dotted
// IPv4 address into the 32-bit value the settings keep.
//
// Key (64 bits): the peer's address (host order) in bits 32 to 63; then either 0xFFFF in bits 16
// to 31 and 0 below (a key by address only) or 0 in bits 16 to 31 and the peer's port below (a
// key by address and port). Naming mode 0 keys by address only, 1 by address and port, 2 by
// address only for peers in 192.254.0.0/16 and by address and port for the others.
#pragma once

#include <cstdint>
#include <string>

namespace TcpNaming {

uint64_t namingKey(uint32_t address, uint16_t port, int32_t namingMode);

// Whether the key is one by address and port. A new connection of such a key proves that the
// peer's connection before it has ended, whatever our end knows of it yet: TCP keeps one
// connection per pair of endpoints.
bool keyOfOneConnection(uint64_t key);

// "a.b.c.d" read as four unsigned numbers ("%u.%u.%u.%u", text after them ignored), each cut to
// its low 8 bits, as a<<24 | b<<16 | c<<8 | d; 0 unless four numbers are there.
uint32_t packDottedAddress(const std::string& text);

} // namespace TcpNaming
