// The TCP server's refusal policy (TcpServer/TcpAdmission.h): which connections are closed,
// handed back to their peer's port, made ports of their own or refused, and the words of each
// refusal.
#include "TcpServer/TcpAdmission.h"

#include <gtest/gtest.h>

#include <string>

namespace TcpAdmissionTest_test {

using TcpServer::Admission;
using TcpServer::ConnectionFacts;
using Verdict = Admission::Verdict;

constexpr uint32_t peer = 0x0A000004; // 10.0.0.4

// Facts of a peer that already has a port. The incoming port count and limit keep their defaults,
// since the verdicts expected for such a peer don't depend on them.
ConnectionFacts knownPeer(long state, bool oneConnection)
{
    ConnectionFacts facts;
    facts.peerAddress = peer;
    facts.peerHasPort = true;
    facts.clientState = state;
    facts.keyOfOneConnection = oneConnection;
    facts.portName = "COM30001";
    facts.listening = true; // a known peer is judged by its port alone
    return facts;
}

// Leaves peerHasPort unset, so these cases rely on its default meaning that the peer has no port.
ConnectionFacts newPeer(bool listening, size_t incoming, uint32_t limit)
{
    ConnectionFacts facts;
    facts.peerAddress = peer;
    facts.listening = listening;
    facts.incomingPorts = incoming;
    facts.incomingPortLimit = limit;
    return facts;
}

struct Case {
    const char* what;
    ConnectionFacts facts;
    Verdict verdict;
    // Compared in every row, so a verdict that cannot refuse must leave it empty.
    std::string why; // the refusal's words, where the verdict may refuse
};

TEST(TcpAdmission, EachConnectionHasTheVerdictOfItsPeerAndTheListener)
{
    ConnectionFacts unreadable = knownPeer(TcpServer::clientReconnectable, true);
    // Zero marks the address as unreadable. The other facts still describe a known port, so the
    // close verdict shows that the address outweighs them.
    unreadable.peerAddress = 0;
    // The two connected rows differ only in the key: a key of one connection proves the old
    // connection over, while a key by address may mean a second one. States 0 and 3 are refused
    // even with that key. For new peers, 63 of 64 gets a port and 64 of 64 only if room is found;
    // 9 against a limit of 1 shows that the bound is not tested by equality alone.
    const Case cases[] = {
        {"peer address unreadable, even with a port", unreadable, Verdict::close, ""},
        {"port lost its connection", knownPeer(TcpServer::clientReconnectable, false), Verdict::reattach,
         "its port COM30001 takes no connection now"},
        {"port connected, key of one connection", knownPeer(TcpServer::clientConnected, true), Verdict::reattach,
         "its port COM30001 is connected still"},
        {"port connected, key by address", knownPeer(TcpServer::clientConnected, false), Verdict::refuse,
         "its port COM30001 is connected still"},
        {"port without a client", knownPeer(0, true), Verdict::refuse, "its port COM30001 takes no connection now"},
        {"port in another state", knownPeer(3, true), Verdict::refuse, "its port COM30001 takes no connection now"},
        {"new peer, listener off", newPeer(false, 0, 64), Verdict::close, ""},
        {"new peer below the bound", newPeer(true, 63, 64), Verdict::newPort, ""},
        {"new peer at the bound", newPeer(true, 64, 64), Verdict::newPortIfRoom,
         "the TCP server keeps 64 incoming ports already"},
        {"new peer past a lowered bound", newPeer(true, 9, 1), Verdict::newPortIfRoom,
         "the TCP server keeps 1 incoming ports already"},
    };
    for (const Case& c : cases) {
        // A failed EXPECT lets the loop go on, so the trace tells which row failed.
        SCOPED_TRACE(c.what);
        const Admission admission = TcpServer::admitConnection(c.facts);
        EXPECT_EQ(admission.verdict, c.verdict);
        EXPECT_EQ(admission.why, c.why);
    }
}

} // namespace TcpAdmissionTest_test
