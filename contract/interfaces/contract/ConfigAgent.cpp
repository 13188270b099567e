// The remoting of the configuration agent's interfaces: their proxies and stubs, made here once for
// every program that includes the header.
#include "contract/ConfigAgent.h"

ZELK_RPC_REMOTING(IConfigAgent);
ZELK_RPC_REMOTING(IIpServerConfig);
