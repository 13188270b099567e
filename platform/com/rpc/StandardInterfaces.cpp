// The remoting of the standard COM interfaces that calls between processes use: their proxies and
// stubs, made here once for every program that includes the header.
#include "com/rpc/StandardInterfaces.h"

ZELK_RPC_REMOTING(ISupportErrorInfo);
ZELK_RPC_REMOTING(IEnumConnections);
ZELK_RPC_REMOTING(IConnectionPoint);
ZELK_RPC_REMOTING(IEnumConnectionPoints);
ZELK_RPC_REMOTING(IConnectionPointContainer);
ZELK_RPC_REMOTING(IClassFactory);
