// The clients a stop request finds connected, for the server's stop dialog: one, as a
// configuration program on another machine registers it.
#pragma once

#include "ShutdownDialog.h"

#include "com/Bstr.h"

#include <memory>

namespace DesktopTest {

inline ShutdownClients connectedClients()
{
    ShutdownClients clients;
    clients.push_back(std::make_unique<ShutdownClient>(ShutdownClient{
        Com::OwnedBstr(SysAllocString(u"ZELK Configuration")), Com::OwnedBstr(SysAllocString(u"bench-07"))}));
    return clients;
}

} // namespace DesktopTest
