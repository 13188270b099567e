/*
 * Decides what becomes of an accepted connection from the given facts alone; the first test that
 * matches wins.
 */
#include "TcpServer/TcpAdmission.h"

namespace TcpServer {

Admission admitConnection(const ConnectionFacts& facts)
{
    using Verdict = Admission::Verdict;
    if (facts.peerAddress == 0) {
        return {Verdict::close, {}};
    }
    // Tested before the listening flag, so a peer with a port can reattach even while the listener
    // is off.
    if (facts.peerHasPort) {
        const bool connected = facts.clientState == clientConnected;
        const bool takesIt = facts.clientState == clientReconnectable || (connected && facts.keyOfOneConnection);
        // The reason is filled in for reattach too, since the port may still not take the
        // connection.
        return {takesIt ? Verdict::reattach : Verdict::refuse,
                "its port " + facts.portName + (connected ? " is connected still" : " takes no connection now")};
    }
    if (!facts.listening) {
        return {Verdict::close, {}};
    }
    if (facts.incomingPorts >= facts.incomingPortLimit) {
        return {Verdict::newPortIfRoom,
                "the TCP server keeps " + std::to_string(facts.incomingPortLimit) + " incoming ports already"};
    }
    return {Verdict::newPort, {}};
}

} // namespace TcpServer
