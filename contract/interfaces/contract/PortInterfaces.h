// The interfaces of the outside port components (serial port, TCP client) besides
// ITovikComponent and ITovikPort. Only the methods this system calls are named; the slots
// before them are placeholders (Placeholders.h), so that the named ones keep their numbers.
#pragma once

#include "contract/Placeholders.h"
#include "contract/TovikServerLib.h"

// Tells a port component the port id it serves (method 2), once its phone is connected.
struct IPortIdentity : IUnknown {
    ZELK_CONTRACT_PLACEHOLDER(Placeholder1)
    virtual HRESULT SetPortId(SHORT PortId) = 0;

protected:
    ~IPortIdentity() = default;
};
inline constexpr IID IID_IPortIdentity = Com::guidFromText("{FD76635F-53EA-4FC5-842A-A4221C43721B}");
ZELK_INTERFACE_ID(IPortIdentity, IID_IPortIdentity);

#define ZELK_RPC_IPORTIDENTITY(M) M(Placeholder1) M(SetPortId, In<SHORT>)
ZELK_RPC_INTERFACE(IPortIdentity, ZELK_RPC_IPORTIDENTITY);

// Method 24: the port's device was seen again.
struct IPortPresence : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_CONTRACT_PLACEHOLDER, 2)
    virtual HRESULT DeviceSeenAgain() = 0;

protected:
    ~IPortPresence() = default;
};
inline constexpr IID IID_IPortPresence = Com::guidFromText("{C0EA9F6C-9954-4FB6-8DD9-2B96399C1EEC}");
ZELK_INTERFACE_ID(IPortPresence, IID_IPortPresence);

#define ZELK_RPC_IPORTPRESENCE(M)                                                                                      \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, 2) M(DeviceSeenAgain)
ZELK_RPC_INTERFACE(IPortPresence, ZELK_RPC_IPORTPRESENCE);

// Two calls that a client makes through the port configuration (PortExtensionCall1 and 2);
// what they mean is the port component's own.
struct IPortExtension : IUnknown {
    virtual HRESULT ExtensionCall1(LONG value) = 0;
    virtual HRESULT ExtensionCall2(LONG value) = 0;

protected:
    ~IPortExtension() = default;
};
inline constexpr IID IID_IPortExtension = Com::guidFromText("{D67ACB8B-9973-48A5-9702-6A4300C88D84}");
ZELK_INTERFACE_ID(IPortExtension, IID_IPortExtension);

#define ZELK_RPC_IPORTEXTENSION(M) M(ExtensionCall1, In<LONG>) M(ExtensionCall2, In<LONG>)
ZELK_RPC_INTERFACE(IPortExtension, ZELK_RPC_IPORTEXTENSION);

// The serial port's settings, methods 12 to 20 (the port configuration's ITovikPortConfig2
// methods 18 to 26 forward to them).
struct ISerialPortSettings : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(ZELK_CONTRACT_PLACEHOLDER, 1)
    virtual HRESULT get_CTSRTSFlowControl(LONG* pEnable) = 0;
    virtual HRESULT put_CTSRTSFlowControl(LONG newVal) = 0;
    virtual HRESULT get_MobileDetection(mobileDetect* pMode) = 0;
    virtual HRESULT put_MobileDetection(mobileDetect newVal) = 0;
    virtual HRESULT get_TraceCategory(LONG* pTrace) = 0;
    virtual HRESULT put_TraceCategory(LONG newVal) = 0;
    virtual HRESULT get_PortShutdownOption(portShutdown* pOption) = 0;
    virtual HRESULT put_PortShutdownOption(portShutdown newVal) = 0;
    virtual HRESULT SendStreamCloseLog() = 0;

protected:
    ~ISerialPortSettings() = default;
};
inline constexpr IID IID_ISerialPortSettings = Com::guidFromText("{0FDC6092-7D37-44F0-9F3D-641281ECB05E}");
ZELK_INTERFACE_ID(ISerialPortSettings, IID_ISerialPortSettings);

#define ZELK_RPC_ISERIALPORTSETTINGS(M)                                                                                \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(M, 1)                                                                             \
    M(get_CTSRTSFlowControl, Out<LONG>)                                                                                \
    M(put_CTSRTSFlowControl, In<LONG>)                                                                                 \
    M(get_MobileDetection, Out<mobileDetect>)                                                                          \
    M(put_MobileDetection, In<mobileDetect>)                                                                           \
    M(get_TraceCategory, Out<LONG>)                                                                                    \
    M(put_TraceCategory, In<LONG>)                                                                                     \
    M(get_PortShutdownOption, Out<portShutdown>)                                                                       \
    M(put_PortShutdownOption, In<portShutdown>)                                                                        \
    M(SendStreamCloseLog)
ZELK_RPC_INTERFACE(ISerialPortSettings, ZELK_RPC_ISERIALPORTSETTINGS);

// The TCP client component's connection: method 24 hands it an accepted connection and its
// port name (it owns the socket from then on), method 25 the new connection of a peer that
// connected again, method 28 its state (2: it can take a new connection). A socket is a
// descriptor of this process, so the two methods that carry one are local-only.
struct ITcpClientPort : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_CONTRACT_PLACEHOLDER, 2)
    virtual HRESULT AttachSocket(SOCKET socket, BSTR PortName) = 0;
    virtual HRESULT AttachReconnectedSocket(SOCKET socket) = 0;
    ZELK_CONTRACT_PLACEHOLDER(Placeholder26)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder27)
    virtual HRESULT get_State(LONG* pState) = 0;

protected:
    ~ITcpClientPort() = default;
};
inline constexpr IID IID_ITcpClientPort = Com::guidFromText("{449CE6E3-12D6-4F8B-B62E-F76089EA7FDF}");
ZELK_INTERFACE_ID(ITcpClientPort, IID_ITcpClientPort);

#define ZELK_RPC_ITCPCLIENTPORT(M)                                                                                     \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, 2)                                                                             \
    M(AttachSocket, LocalOnly)                                                                                         \
    M(AttachReconnectedSocket, LocalOnly) M(Placeholder26) M(Placeholder27) M(get_State, Out<LONG>)
ZELK_RPC_INTERFACE(ITcpClientPort, ZELK_RPC_ITCPCLIENTPORT);
