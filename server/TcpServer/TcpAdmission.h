// The TCP diagnostic server's refusal policy: what becomes of a connection the listener accepted.
//
// A peer whose address cannot be read is closed without a word. A peer whose naming key names a
// port already goes back to that port when the port's TCP client has lost its connection, or when
// the key names one connection (its address and port) and the client holds it: the new
// connection proves the one before it over. Otherwise that peer is refused. A new peer is closed
// without a word while the listener is switched off, gets a port of its own below the bound on
// incoming ports, and at the bound only when an incoming port whose peer has gone gives way;
// otherwise it is refused. A refusal says why, in words for the events log (TcpRefusals.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TcpServer {

// The states of a port's TCP client that the policy tells apart (anything else: no connection,
// and none taken now).
inline constexpr long clientConnected = 1;
inline constexpr long clientReconnectable = 2;

// What the accept thread knows of a connection when it decides.
struct ConnectionFacts {
    uint32_t peerAddress = 0; // host byte order; 0 when it could not be read
    bool peerHasPort = false; // the naming key names a port
    // For a peer with a port: its TCP client's state, whether the key names one connection, and
    // the port's name.
    long clientState = 0;
    bool keyOfOneConnection = false;
    std::string portName;
    // For a new peer: the listener's running flag, its incoming ports and their bound.
    bool listening = false;
    size_t incomingPorts = 0;
    uint32_t incomingPortLimit = 0;
};

struct Admission {
    enum class Verdict {
        close,        // closed without a word
        reattach,     // handed to the peer's port; refused (`why`) when the port does not take it
        refuse,       // refused for `why`
        newPort,      // a port of its own
        newPortIfRoom // a port of its own when an incoming port gives way; refused (`why`) otherwise
    };
    Verdict verdict = Verdict::close;
    std::string why;
};

Admission admitConnection(const ConnectionFacts& facts);

} // namespace TcpServer
