// The configuration program's current connection, shared by the main dialog and the property
// sheet's pages: the agent (the configuration agent's IConfigAgent, holding one reference of
// its own) and the server (the connection's ITovikServer, without a reference of its own).
// Both are null while the program is not connected. The main dialog sets them; the pages read
// them when they need them.
#pragma once

#include "contract/ConfigAgent.h"
#include "contract/TovikServerLib.h"

extern IConfigAgent* g_pConfigAgent;
extern ITovikServer* g_pTovikServer;

#include "com/Ref.h"

// g_pConfigAgent asked for IUnknown (what the list controls receive), or for IIpServerConfig;
// null without an agent or when the agent has no such interface.
Com::Ref<IUnknown> configAgentUnknown();
Com::Ref<IIpServerConfig> configAgentIpServer();
