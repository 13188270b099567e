// The remoting of the server's type library: their proxies and stubs, made here once for every
// program that includes the header.
#include "contract/TovikServerLib.h"

// Interfaces outside the type library get their remoting in the source file of their own header
// (ServerInterfaces, PhoneInterfaces or PortInterfaces), so each interface is listed in one place.
ZELK_RPC_REMOTING(ITovikServer);
ZELK_RPC_REMOTING(ITovikComponent);
ZELK_RPC_REMOTING(ITovikResources);
ZELK_RPC_REMOTING(IEnumTovikPhones);
ZELK_RPC_REMOTING(ITovikPhone);
ZELK_RPC_REMOTING(ITovikPhoneModule);
ZELK_RPC_REMOTING(ITovikPort);
ZELK_RPC_REMOTING(IEnumTovikPorts);
ZELK_RPC_REMOTING(IEnumTovikComponents);
ZELK_RPC_REMOTING(IEnumTovikHandles);
ZELK_RPC_REMOTING(ITovikPortConfig);
ZELK_RPC_REMOTING(IEnumTovikNames);
ZELK_RPC_REMOTING(ITovikListClients);
ZELK_RPC_REMOTING(ITovikListKeys);
ZELK_RPC_REMOTING(ITovikListScriptObjects);
ZELK_RPC_REMOTING(ITovikServerInternal);
ZELK_RPC_REMOTING(IThreadDebug);
ZELK_RPC_REMOTING(ITovikServerDebug);
ZELK_RPC_REMOTING(ITovikServerEvents);
ZELK_RPC_REMOTING(IZelkServerEventsEx);
ZELK_RPC_REMOTING(ITovikResources2);
ZELK_RPC_REMOTING(ITovikMobileIdent);
ZELK_RPC_REMOTING(ITovikServerFactory);
ZELK_RPC_REMOTING(ITovikClient);
// ITovikPortConfig3 names this interface as its remoting base and lists just its own methods, 27
// to 39. The first 26 come from here, so a method added to this interface would shift the derived
// numbers.
ZELK_RPC_REMOTING(ITovikPortConfig2);
ZELK_RPC_REMOTING(IOutgoingPortConfig);
ZELK_RPC_REMOTING(IFindPortIdByUid);
ZELK_RPC_REMOTING(IPortConfigCookieEvent);
ZELK_RPC_REMOTING(IThreadTraceSnapshot);
ZELK_RPC_REMOTING(ITovikMobileIdentExtension);
ZELK_RPC_REMOTING(IMobileModelTools);
