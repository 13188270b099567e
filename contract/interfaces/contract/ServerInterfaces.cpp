// The remoting of the server's own further interfaces: their proxies and stubs, made here once for
// every program that includes the header.
#include "contract/ServerInterfaces.h"

ZELK_RPC_REMOTING(IZelkTestableComponent);
ZELK_RPC_REMOTING(IZelkServerRun);
ZELK_RPC_REMOTING(ITovikPortConfig3);
