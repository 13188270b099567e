// The remoting of the phone's interfaces: their proxies and stubs, made here once for every program
// that includes the header.
#include "contract/PhoneInterfaces.h"

ZELK_RPC_REMOTING(IPacketTransport);
ZELK_RPC_REMOTING(IPhoneTraceSettings);
ZELK_RPC_REMOTING(ITovikPhoneIdentity);
ZELK_RPC_REMOTING(ITovikAlmireModule);
ZELK_RPC_REMOTING(ITovikStreamingDownloadModule);
ZELK_RPC_REMOTING(IDownloadModule);
ZELK_RPC_REMOTING(ITovikNvItems);
ZELK_RPC_REMOTING(ITovikImageTransfer);
