// The remoting of the port components' interfaces: their proxies and stubs, made here once for
// every program that includes the header.
#include "contract/PortInterfaces.h"

ZELK_RPC_REMOTING(IPortIdentity);
ZELK_RPC_REMOTING(IPortPresence);
ZELK_RPC_REMOTING(IPortExtension);
ZELK_RPC_REMOTING(ISerialPortSettings);
ZELK_RPC_REMOTING(ITcpClientPort);
