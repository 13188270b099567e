// The remoting of structured storage: their proxies and stubs, made here once for every program
// that includes the header.
#include "storage/StorageRemoting.h"

ZELK_RPC_REMOTING(ISequentialStream);
ZELK_RPC_REMOTING(IStream);
ZELK_RPC_REMOTING(IEnumSTATSTG);
ZELK_RPC_REMOTING(IStorage);
