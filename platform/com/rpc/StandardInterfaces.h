// The remoting of the COM interfaces that calls between processes use themselves: error
// information support, class factories, and connection points with their enumerators. Every
// program that uses a connection has them.
#pragma once

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/ErrorInfo.h"
#include "com/rpc/Remoting.h"

// Names the fields that cross. pUnk crosses as an interface pointer, so a client that lists its
// own sink gets its original pointer back, with a reference it must release.
ZELK_RPC_RECORD(CONNECTDATA, Com::Rpc::Field<&CONNECTDATA::pUnk>, Com::Rpc::Field<&CONNECTDATA::dwCookie>);

// Each list names the interface's own methods in slot order, without those of IUnknown, and gives
// every parameter its direction and type.
#define ZELK_RPC_ISUPPORTERRORINFO(M) M(InterfaceSupportsErrorInfo, In<IID>)
// This declares the remoting; the matching ZELK_RPC_REMOTING line in StandardInterfaces.cpp makes
// it once for the program. A new interface needs both.
ZELK_RPC_INTERFACE(ISupportErrorInfo, ZELK_RPC_ISUPPORTERRORINFO);

// The numbers in SizeFrom and LengthFrom are parameter positions counted from 0. In Next,
// parameter 0 is the room in the caller's array and parameter 2 the count fetched: asking for 2
// when one connection exists fetches 1, and only that element is filled.
#define ZELK_RPC_IENUMCONNECTIONS(M)                                                                                   \
    M(Next, In<ULONG>, OutArray<CONNECTDATA, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                                  \
    M(Skip, In<ULONG>)                                                                                                 \
    M(Reset)                                                                                                           \
    M(Clone, Out<IEnumConnections*>)
ZELK_RPC_INTERFACE(IEnumConnections, ZELK_RPC_IENUMCONNECTIONS);

// The sink given to Advise crosses as a plain IUnknown, and the cookie that comes back is what
// Unadvise takes.
#define ZELK_RPC_ICONNECTIONPOINT(M)                                                                                   \
    M(GetConnectionInterface, Out<IID>)                                                                                \
    M(GetConnectionPointContainer, Out<IConnectionPointContainer*>)                                                    \
    M(Advise, In<IUnknown*>, Out<DWORD>)                                                                               \
    M(Unadvise, In<DWORD>)                                                                                             \
    M(EnumConnections, Out<IEnumConnections*>)
ZELK_RPC_INTERFACE(IConnectionPoint, ZELK_RPC_ICONNECTIONPOINT);

// Same shape as the connections' enumerator, but the elements are interface pointers, each with a
// reference that the caller releases. The caller may pass null for the fetched count when it asks
// for one element.
#define ZELK_RPC_IENUMCONNECTIONPOINTS(M)                                                                              \
    M(Next, In<ULONG>, OutArray<IConnectionPoint*, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                            \
    M(Skip, In<ULONG>)                                                                                                 \
    M(Reset)                                                                                                           \
    M(Clone, Out<IEnumConnectionPoints*>)
ZELK_RPC_INTERFACE(IEnumConnectionPoints, ZELK_RPC_IENUMCONNECTIONPOINTS);

// The interface id crosses by value, although the C++ method takes it by reference.
#define ZELK_RPC_ICONNECTIONPOINTCONTAINER(M)                                                                          \
    M(EnumConnectionPoints, Out<IEnumConnectionPoints*>)                                                               \
    M(FindConnectionPoint, In<IID>, Out<IConnectionPoint*>)
ZELK_RPC_INTERFACE(IConnectionPointContainer, ZELK_RPC_ICONNECTIONPOINTCONTAINER);

// A class factory reached from another process. An outer object never crosses (the server's
// activator answers CLASS_E_NOAGGREGATION), and the locks a client takes are its connection's.
#define ZELK_RPC_ICLASSFACTORY(M)                                                                                      \
    M(CreateInstance, In<IUnknown*>, In<IID>, OutIid<1>)                                                               \
    M(LockServer, In<BOOL>)
// OutIid<1> ties the type of the returned pointer to parameter 1, the interface id asked for,
// since the method itself declares only a void pointer.
ZELK_RPC_INTERFACE(IClassFactory, ZELK_RPC_ICLASSFACTORY);
