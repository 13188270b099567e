// The private link between the phone component and the port components (serial port, TCP
// client), and the class ids of the three components. The link is ours: it never crosses between
// processes, and a port component that does not answer it is not one of ours (ConnectToPort
// answers E_NOINTERFACE).
#pragma once

#include "contract/TovikServerLib.h"

#include "com/Guid.h"
#include "com/Unknown.h"

#include <cstdint>

inline constexpr CLSID CLSID_TovikSerialPort = Com::guidFromText("{D89C1C1A-D120-4D58-B225-EFBEBFCF086B}");
inline constexpr CLSID CLSID_TovikTCPClient = Com::guidFromText("{DECCE5B8-581D-40FF-8597-B14C93F902CF}");
inline constexpr CLSID CLSID_TovikPhone = Com::guidFromText("{DF3E3AF1-8586-45F9-B805-B33EDD53BADF}");

// What a port component tells the phone connected to it. Called on the port's reader thread or
// the thread that reopened the device, with no lock of the port held.
struct IPhonePortEvents : IUnknown {
    // The device went (a hang-up, a read error, a closed connection).
    virtual HRESULT PortLost() = 0;
    // The device is open again (seen again, or a new connection).
    virtual HRESULT PortOpened() = 0;
    // The detection in effect or the DSR line changed (IPhonePortLink::get_Detection).
    virtual HRESULT LineChanged() = 0;

protected:
    ~IPhonePortEvents() = default;
};
inline constexpr IID IID_IPhonePortEvents = Com::guidFromText("{9A17D8C2-9628-48ED-BE8A-00CC2C47BDB9}");
ZELK_INTERFACE_ID(IPhonePortEvents, IID_IPhonePortEvents);

// What the phone asks of its port component.
struct IPhonePortLink : IUnknown {
    // The phone to tell about the device, held until it is detached or another is attached.
    // *group is the number the phone's exchanges carry; the exchanges of the phone attached
    // before are cut short (ERROR_OPERATION_ABORTED).
    virtual HRESULT AttachPhone(IPhonePortEvents* phone, uint64_t* group) = 0;
    // Lets go of the phone when it is the one attached, cutting its exchanges short.
    virtual HRESULT DetachPhone(IPhonePortEvents* phone) = 0;
    // IPacketTransport method 4 for the phone: an exchange of its group.
    virtual HRESULT PhoneSendPacket(uint64_t group, ULONG requestLength, const BYTE* request, LONG kind,
                                    ULONG timeoutMs, ULONG* responseLength, BYTE* response) = 0;
    // Queues a status change for the port's notifier thread, which, in the order posted, requests
    // serverEventUpdatePhoneStatus (3) for phonePortId through server (when given; Data = the
    // status) and calls every advised IPortConfigCookieEvent sink with (status, mode, the port's
    // id).
    virtual HRESULT PostPhoneStatus(enPhoneStatus status, enPhoneMode mode, ITovikServerInternal* server,
                                    SHORT phonePortId) = 0;
    // 1 while the device is open (not closed, not lost).
    virtual HRESULT get_DeviceOpen(LONG* open) = 0;
    // How the phone's presence is detected: mobileDetectPoll (probing), mobileDetectDSR (the DSR
    // line: probe when it rises, absent while it is down) or mobileDetectPollDSR (both). A DSR
    // mode is in effect only while the device's DSR line is followed; *dsr is 1 while it is up
    // (and when it is not followed).
    virtual HRESULT get_Detection(mobileDetect* mode, LONG* dsr) = 0;

protected:
    ~IPhonePortLink() = default;
};
inline constexpr IID IID_IPhonePortLink = Com::guidFromText("{05CA102B-57C8-4268-A2D0-0C3DA371486A}");
ZELK_INTERFACE_ID(IPhonePortLink, IID_IPhonePortLink);
