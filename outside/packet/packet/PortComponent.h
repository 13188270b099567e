// What the serial-port and TCP client components share: ITovikComponent from the component
// base, ITovikPort's common reads, IPacketTransport method 4 over the exchange engine
// (PacketChannel.h), IPortIdentity method 2, IPortExtension, the private link to the phone
// (PortLink.h), the connection point of IPortConfigCookieEvent and the notifier thread from
// which status notifications leave.
//
//   - Start may be called any number of times and answers S_OK. Stop (also repeated) cuts short
//     a running exchange (ERROR_OPERATION_ABORTED), closes the device, ends the notifier thread
//     (dropping notifications not yet sent, and ignoring later ones until the next Start) and
//     lets go of the phone, so a stopped port keeps no thread and no device.
//   - IPortExtension methods 1 and 2 have no meaning here and answer E_NOTIMPL, as do the
//     placeholder slots that keep the named methods at their numbers.
//   - No lock of the component is held while it calls the server, a sink or the phone.
//
// The derived class T supplies Name, PortOpen, PortReset, the rate, IsUSBPort and
// DeviceSeenAgain (IPortPresence method 24), and lists the interfaces in its COM map with
// ZELK_PORT_COMPONENT_ENTRIES and the cookie connection point in its connection point map
// (ZELK_PORT_COMPONENT_CONNECTION_POINTS).
#pragma once

#include "packet/Notifier.h"
#include "packet/PacketChannel.h"
#include "packet/PortLink.h"

#include "TovikComMtaComponent.h"
#include "com/atl/ConnectionPoint.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/sync/Lock.h"

// A placeholder slot of our own implementation.
#define ZELK_PLACEHOLDER_IMPL(Name)                                                                                    \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

#define ZELK_PORT_COMPONENT_ENTRIES()                                                                                  \
    COM_INTERFACE_ENTRY(ITovikComponent)                                                                               \
    COM_INTERFACE_ENTRY(ITovikPort)                                                                                    \
    COM_INTERFACE_ENTRY(IPacketTransport)                                                                              \
    COM_INTERFACE_ENTRY(IPortIdentity)                                                                                 \
    COM_INTERFACE_ENTRY(IPortPresence)                                                                                 \
    COM_INTERFACE_ENTRY(IPortExtension)                                                                                \
    COM_INTERFACE_ENTRY(IPhonePortLink)                                                                                \
    COM_INTERFACE_ENTRY(IConnectionPointContainer)

#define ZELK_PORT_COMPONENT_CONNECTION_POINTS(T)                                                                       \
    BEGIN_CONNECTION_POINT_MAP(T)                                                                                      \
    CONNECTION_POINT_ENTRY(IID_IPortConfigCookieEvent)                                                                 \
    END_CONNECTION_POINT_MAP()

namespace Zelk::Outside {

template<class T, const CLSID* pclsid>
class CPortComponent : public CTovikComMtaComponent<T, pclsid, 0, accPort>,
                       public ITovikPort,
                       public IPacketTransport,
                       public IPortIdentity,
                       public IPortPresence,
                       public IPortExtension,
                       public IPhonePortLink,
                       public IConnectionPointContainerImpl<T>,
                       public IConnectionPointImpl<T, &IID_IPortConfigCookieEvent> {
public:
    CPortComponent()
    {
        m_channel.setLostHandler([this] { tellPhone(PhoneEvent::Lost); });
    }
    // The threads go before the members they use.
    ~CPortComponent() override
    {
        m_channel.close();
        m_notifier.stop();
    }

    HRESULT Start() override
    {
        m_notifier.resume();
        return S_OK;
    }

    HRESULT Stop() override
    {
        m_channel.abort();
        m_notifier.stop();
        Com::Ref<IPhonePortEvents> phone;
        {
            platform::LockGuard guard(m_linkLock);
            phone = std::move(m_phone);
            m_channel.endGroup();
        }
        return S_OK;
    }

    // ITovikPort (the common part)
    HRESULT PortClose() override
    {
        m_channel.close();
        return S_OK;
    }
    HRESULT SetPortMode(enPhoneMode mode) override
    {
        m_portMode.store(mode);
        return S_OK;
    }
    HRESULT get_bPortActive(LONG* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = m_channel.state() == PacketChannel::State::Open && m_channel.waitingExchanges() > 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT get_bPortOpen(LONG* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = m_channel.state() == PacketChannel::State::Open ? 1 : 0;
        return S_OK;
    }
    HRESULT get_PortName(BSTR* pbstrPortName) override
    {
        if (pbstrPortName == nullptr) {
            return E_POINTER;
        }
        platform::LockGuard guard(m_linkLock);
        *pbstrPortName = SysAllocString(m_portName.c_str());
        return *pbstrPortName != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_WriteQueueCount(SHORT* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = m_channel.waitingExchanges();
        return S_OK;
    }

    // IPacketTransport
    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG, ULONG timeoutMs,
                       ULONG* responseLength, BYTE* response) override
    {
        return m_channel.exchange(requestLength, request, kind, timeoutMs, responseLength, response);
    }

    // IPortIdentity
    HRESULT SetPortId(SHORT PortId) override
    {
        this->nPortId.store(PortId);
        return S_OK;
    }

    // IPortExtension
    HRESULT ExtensionCall1(LONG) override { return E_NOTIMPL; }
    HRESULT ExtensionCall2(LONG) override { return E_NOTIMPL; }

    // IPhonePortLink
    HRESULT AttachPhone(IPhonePortEvents* phone, uint64_t* group) override
    {
        if (group == nullptr) {
            return E_POINTER;
        }
        Com::Ref<IPhonePortEvents> previous;
        platform::LockGuard guard(m_linkLock);
        previous = std::move(m_phone);
        m_phone = phone;
        *group = m_channel.beginGroup();
        return S_OK;
    }
    HRESULT DetachPhone(IPhonePortEvents* phone) override
    {
        Com::Ref<IPhonePortEvents> previous;
        platform::LockGuard guard(m_linkLock);
        if (phone == nullptr || m_phone.get() != phone) {
            return S_FALSE;
        }
        previous = std::move(m_phone);
        m_channel.endGroup();
        return S_OK;
    }
    HRESULT PhoneSendPacket(uint64_t group, ULONG requestLength, const BYTE* request, LONG kind, ULONG timeoutMs,
                            ULONG* responseLength, BYTE* response) override
    {
        return m_channel.exchange(requestLength, request, kind, timeoutMs, responseLength, response, group);
    }
    HRESULT PostPhoneStatus(enPhoneStatus status, enPhoneMode mode, ITovikServerInternal* server,
                            SHORT phonePortId) override
    {
        Com::Ref<ITovikServerInternal> keptServer(server);
        // The notifier ends (Stop, destruction) before the component goes.
        m_notifier.post([this, keptServer, status, mode, phonePortId] {
            if (keptServer) {
                keptServer->RequestEvent(serverEventUpdatePhoneStatus, phonePortId, static_cast<SHORT>(status));
            }
            const LONG portId = this->nPortId.load();
            this->template fire<IPortConfigCookieEvent>(
                [&](IPortConfigCookieEvent* sink) { return sink->cookieEventCallBack(status, mode, portId); });
        });
        return S_OK;
    }
    HRESULT get_Detection(mobileDetect* mode, LONG* dsr) override
    {
        if (mode == nullptr || dsr == nullptr) {
            return E_POINTER;
        }
        platform::LockGuard guard(m_linkLock);
        *mode = m_detection;
        *dsr = m_dsr ? 1 : 0;
        return S_OK;
    }
    HRESULT get_DeviceOpen(LONG* open) override
    {
        if (open == nullptr) {
            return E_POINTER;
        }
        *open = m_channel.state() == PacketChannel::State::Open ? 1 : 0;
        return S_OK;
    }

    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_PLACEHOLDER_IMPL)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_PLACEHOLDER_IMPL, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_PLACEHOLDER_IMPL, 2)

protected:
    // Serves a newly opened descriptor and tells the phone.
    void serve(int fd, std::u16string portName)
    {
        {
            platform::LockGuard guard(m_linkLock);
            m_portName = std::move(portName);
        }
        m_channel.attach(fd);
        tellPhone(PhoneEvent::Opened);
    }

    enum class PhoneEvent { Opened, Lost, Line };
    void tellPhone(PhoneEvent event)
    {
        Com::Ref<IPhonePortEvents> phone;
        {
            platform::LockGuard guard(m_linkLock);
            phone = m_phone;
        }
        if (!phone) {
            return;
        }
        switch (event) {
        case PhoneEvent::Opened: phone->PortOpened(); break;
        case PhoneEvent::Lost: phone->PortLost(); break;
        case PhoneEvent::Line: phone->LineChanged(); break;
        }
    }

    // The detection in effect (get_Detection) changed; the phone is told when it did.
    void setDetection(mobileDetect mode, bool dsr)
    {
        {
            platform::LockGuard guard(m_linkLock);
            if (m_detection == mode && m_dsr == dsr) {
                return;
            }
            m_detection = mode;
            m_dsr = dsr;
        }
        tellPhone(PhoneEvent::Line);
    }

    std::u16string portName() const
    {
        platform::LockGuard guard(m_linkLock);
        return m_portName;
    }

    PacketChannel m_channel;
    Notifier m_notifier;
    mutable platform::Lock m_linkLock{"a port's link lock"};
    Com::Ref<IPhonePortEvents> m_phone ZELK_GUARDED_BY(m_linkLock);
    std::u16string m_portName ZELK_GUARDED_BY(m_linkLock);
    mobileDetect m_detection ZELK_GUARDED_BY(m_linkLock) = mobileDetectPoll; // in effect
    bool m_dsr ZELK_GUARDED_BY(m_linkLock) = true;
    std::atomic<enPhoneMode> m_portMode{modeNone};
};

} // namespace Zelk::Outside
