// A simulated phone on a new pseudo-terminal, linked as a COM port of the directory source under
// the current state root: what a test or a demonstration plugs in.
#pragma once

#include "phonesim/SimulatedPhone.h"

#include <string>
#include <thread>

namespace Zelk::Outside {

class SimulatedComPort {
public:
    // Throws std::system_error when the pseudo-terminal or the link cannot be made.
    SimulatedComPort(std::string comName, SimulatedPhone::Identity identity,
                     std::string description = "Brevanta USB Diag Port", bool fast = true);
    // Hangs up, closes the pseudo-terminal and removes the link.
    ~SimulatedComPort();
    SimulatedComPort(const SimulatedComPort&) = delete;
    SimulatedComPort& operator=(const SimulatedComPort&) = delete;

    SimulatedPhone& phone() { return m_phone; }
    const std::string& slavePath() const { return m_pty.slavePath; }
    // A descriptor of the slave that stays open while the pseudo-terminal lives (for reading
    // back the line settings a port gave it).
    int slaveHold() const { return m_pty.slaveHold.get(); }

    // The device goes: the phone hangs up and the pseudo-terminal closes, so the port sees a
    // hang-up. The link stays, dangling.
    void unplug();
    // A new pseudo-terminal linked under the same name, with the same phone answering on it.
    void plugInAgain();
    // The device comes back as another port, as a phone that re-enumerates after a mode switch:
    // unplugged, its link removed, and the same phone answering on a new pseudo-terminal linked
    // under comName.
    void reenumerateAs(std::string comName);
    // Once the switch request has taken the phone to download mode and its answer went out, the
    // phone re-enumerates as comName (from a thread of this object's own), as a phone whose
    // download mode shows as another port. Once.
    void moveWhenSwitched(std::string comName);

private:
    std::string m_root;
    std::string m_comName;
    std::string m_description;
    bool m_fast;
    PseudoTerminal m_pty;
    SimulatedPhone m_phone;
    std::thread m_mover; // the move when switched; started on the phone's thread
};

} // namespace Zelk::Outside
