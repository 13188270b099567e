// The remoting of the download agent's interfaces: their proxies and stubs, made here once for
// every program that includes the header.
#include "contract/DownloadAgent.h"

ZELK_RPC_REMOTING(IDownloadFileList);
ZELK_RPC_REMOTING(ITovikDownloadAgent);
ZELK_RPC_REMOTING(ITovikDownloadAgent2);
ZELK_RPC_REMOTING(ITovikDownloadAgent3);
ZELK_RPC_REMOTING(ITovikDownloadEvents);
ZELK_RPC_REMOTING(ITovikDownloadEvents3);
