// The clients a stop request finds connected, for the server's stop dialog, as the request lists
// them (server/StopRequest.cpp leaves the configuration program out), and the text the request
// shows above them.
#pragma once

#include "ShutdownDialog.h"
#include "StopRequest.h"

#include "com/Bstr.h"

#include <memory>
#include <string>

namespace DesktopTest {

inline ShutdownClients connectedClients()
{
    ShutdownClients clients;
    for (const char16_t* name : {u"ZelkEmmcFlash", u"Ostrel"}) {
        clients.push_back(std::make_unique<ShutdownClient>(
            ShutdownClient{Com::OwnedBstr(SysAllocString(name)), Com::OwnedBstr(SysAllocString(u"bench-07"))}));
    }
    return clients;
}

inline std::string connectedClientsText(const ShutdownClients& clients)
{
    return ActiveClientsText(static_cast<int32_t>(clients.size()));
}

} // namespace DesktopTest
