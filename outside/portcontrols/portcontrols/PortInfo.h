// The server's ports as the port controls show them: every configured port with its name,
// label, whether it is available and the phone on it, read through the server's interfaces.
#pragma once

#include "contract/TovikServerLib.h"

#include <string>
#include <vector>

namespace PortControls {

// The states the port view answers (its dispatch id 4).
enum PortState : int32_t {
    portStateNoPhone = 1,     // available, without a phone in a diagnostic or download mode
    portStateDownload = 2,    // a phone in download mode
    portStateDiagnostic = 3,  // a phone online in a diagnostic mode
    portStateUnavailable = 4, // no port, or a port that is not available
};

struct PortInfo {
    SHORT id = -1;
    std::u16string name;
    std::u16string label;
    bool available = false; // configured and not disabled
    bool hasPhone = false;
    enPhoneMode mode = modeNone;

    PortState state() const;
    // What is on the port: "not available", "phone online", "phone in download mode",
    // "phone" or "no phone".
    std::u16string phoneText() const;
    // "COM3 (label): <phoneText>", as the port view shows a port.
    std::u16string describe() const;
};

// The configured ports in the configuration's order; empty when the server or a step of the
// reading fails.
std::vector<PortInfo> readPorts(ITovikServer* server);

} // namespace PortControls
