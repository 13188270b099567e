// The remoting of the test interfaces: their proxies and stubs, made here once for every program
// that includes the header.
#include "TestInterfaces.h"

ZELK_RPC_REMOTING(RpcTest::IServed);
ZELK_RPC_REMOTING(RpcTest::ISink);
ZELK_RPC_REMOTING(RpcTest::ISample);
ZELK_RPC_REMOTING(RpcTest::ISample2);
ZELK_RPC_REMOTING(RpcTest::ILocalCalls);
