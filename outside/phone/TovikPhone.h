// The phone component "Brevanta.TovikPhone.1": the phone on one of our port components.
//
// Status machine. ConnectToPort gives phoneStatusInitializationInProgress and starts the phone's
// thread, which identifies the phone (packet/PhoneProtocol.h: identify in the diagnostic kind,
// then in the download kind): an answer gives phoneStatusReady with the phone's mode, ESN and
// model; an answer that is not an identity gives phoneStatusPhoneNotSupported; silence gives
// phoneStatusPhoneNotPresent. A lost device gives phoneStatusPortNotPresent at once; the device
// open again (seen again, a new connection) starts a new identification. While the device is
// gone the phone keeps no thread: the thread ends once it has said so, and the device open again
// starts another. The thread probes again
// periodically, faster while the phone is not ready, as the port's detection in effect says
// (IPhonePortLink::get_Detection): mobileDetectPoll probes; mobileDetectDSR probes when DSR
// rises and gives phoneStatusPhoneNotPresent while it is down, without probing; mobileDetectPollDSR
// probes periodically while DSR is up. Each change of status or
// mode is posted to the port component (IPhonePortLink::PostPhoneStatus), whose notifier thread
// requests serverEventUpdatePhoneStatus (3) for the phone's port through ITovikServerInternal
// and calls the port's cookie sinks, in order, never from the thread that delivers responses.
//
// The registry's calls (ComponentCat, PortId, PhoneStatus, Esn) answer cached values at once and
// never exchange. get Esn answers E_FAIL while no phone is identified (also after it went away).
//
// SetPhoneMode / put PhoneMode (modeDownload, modeDiagnostic, modeDiagnosticOffline, modeReset,
// modeStreamDownload; E_INVALIDARG for others) asks the phone to switch and waits, within the
// time-out, until it answers in the new mode (modeDiagnostic after a reset):
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) when it does not. Without a ready phone: E_FAIL.
//
// GetPhoneModule: pmKessory, pmAlmire and pmStreamingDownload are modules answering
// ITovikPhoneModule (and their own interfaces, PhoneModule.h), sending through the phone;
// another value of enPhoneModule gives E_NOTIMPL, a value outside it E_INVALIDARG, the out
// pointer null in both.
//
// ITovikPhoneIdentity::DeviceId asks the phone for its 16-bit device id (the device id request
// of packet/PhoneProtocol.h) in the diagnostic kind.
//
// The methods no part of the system calls keep a small honest meaning: LockPhone takes the
// phone's lock flag (E_FAIL when it is taken already, whatever the mode), UnlockPhone clears it,
// IsPhoneLocked reads it; PingPhone exchanges an identify request and answers its result;
// EsnAsString is the ESN as eight hexadecimal digits; the feature masks and
// GetPhoneModuleFromClassId answer E_NOTIMPL; MspStatus is phoneStatusMspNotPresent and MspMode
// modeNone. IPhoneTraceSettings method 34 writes each status change to the debugger output when
// non-zero. The placeholder slots answer E_NOTIMPL.
//
// Start and Stop may be called several times. Stop cuts short every exchange made through the
// phone (its clients' and its own probing: HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED)), leaving
// the port and the exchanges made on the port itself alone, ends the phone's thread, lets go of
// the port and clears the identity.
#pragma once

#include "packet/PortComponent.h"
#include "win32/sync/Lock.h"

#include <thread>

namespace Zelk::Outside {

class CTovikPhone : public CTovikComMtaComponent<CTovikPhone, &CLSID_TovikPhone, 0, accPhone>,
                    public ITovikPhone,
                    public IPacketTransport,
                    public IPhoneTraceSettings,
                    public ITovikPhoneIdentity,
                    public IPhonePortEvents {
public:
    BEGIN_COM_MAP(CTovikPhone)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPhone)
    COM_INTERFACE_ENTRY(IPacketTransport)
    COM_INTERFACE_ENTRY(IPhoneTraceSettings)
    COM_INTERFACE_ENTRY(ITovikPhoneIdentity)
    COM_INTERFACE_ENTRY(IPhonePortEvents)
    END_COM_MAP()

    ~CTovikPhone() override;

    // ITovikComponent
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override;
    HRESULT get_Name(BSTR* pVal) override;

    // ITovikPhone
    HRESULT ConnectToPort(ITovikComponent* pPort) override;
    HRESULT DisconnectFromPort() override;
    HRESULT GetPhoneModule(enPhoneModule Mod, LONG Mod2, ITovikPhoneModule** pVal) override;
    HRESULT GetPhoneModuleFromClassId(GUID clsid, ITovikPhoneModule** pVal) override;
    HRESULT get_Esn(ULONG* pVal) override;
    HRESULT get_EsnAsString(BSTR* pVal) override;
    HRESULT get_PhoneStatus(enPhoneStatus* pVal) override;
    HRESULT get_Port(ITovikPort** pVal) override;
    HRESULT LockPhone(enLockMode mode) override;
    HRESULT UnlockPhone() override;
    HRESULT get_IsPhoneLocked(LONG* pVal) override;
    HRESULT PingPhone(LONG useTunnelingDiag) override;
    HRESULT SetPhoneMode(enPhoneMode newMode, LONG lTimeout, LONG useTunnelingDiag) override;
    HRESULT get_PhoneMode(enPhoneMode* pVal) override;
    HRESULT put_PhoneMode(enPhoneMode newVal) override;
    HRESULT get_FeatureQueryMask(unsigned char** pVal) override;
    HRESULT get_FeatureQueryMaskSize(USHORT* pVal) override;
    HRESULT get_FeatureMask(SHORT size, unsigned char* Response, SHORT* status) override;
    HRESULT get_MobileModel(LONG* pVal) override;
    HRESULT get_MspStatus(enPhoneStatus* pVal) override;
    HRESULT get_MspMode(enPhoneMode* pVal) override;

    // IPacketTransport (through the port)
    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG reserved, ULONG timeoutMs,
                       ULONG* responseLength, BYTE* response) override;

    // IPhoneTraceSettings
    HRESULT put_TraceCategory(LONG newVal) override;

    // ITovikPhoneIdentity
    HRESULT DeviceId(SHORT* pId) override;

    // IPhonePortEvents
    HRESULT PortLost() override;
    HRESULT PortOpened() override;
    HRESULT LineChanged() override;

    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_PLACEHOLDER_IMPL)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_PLACEHOLDER_IMPL, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_PLACEHOLDER_IMPL, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_PLACEHOLDER_IMPL, 3)
    ZELK_PLACEHOLDER_IMPL(Placeholder34)

    // How long one identification request waits for its answer, and the probing periods.
    static constexpr ULONG probeTimeoutMs = 1000;
    static constexpr int64_t probeReadyPeriodMs = 5000;
    static constexpr int64_t probeAbsentPeriodMs = 1000;
    static constexpr LONG defaultModeTimeoutMs = 10000;

private:
    struct Identity {
        enPhoneStatus status = phoneStatusNone;
        enPhoneMode mode = modeNone;
        bool identified = false;
        ULONG esn = 0;
        LONG model = 0;
    };
    enum class Wake { None, Probe, Lost, Stop };

    void run(uint64_t generation);
    // After the thread said that the port is not present: true (the thread ends) when nothing
    // woke it meanwhile; PortOpened starts another.
    bool endWhileAbsent(uint64_t generation);
    // One identification; the identity it found (not stored).
    Identity identify(enPhoneMode preferred);
    // Where a status is posted to: read without m_lock (the object's own lock comes first).
    struct Posting {
        Com::Ref<ITovikServerInternal> server;
        SHORT portId = 0;
    };
    Posting postingTarget();
    // Stores the identity and posts the change, if any, to the port.
    void publish(const Identity& identity);
    // The same, with m_lock held.
    void publishLocked(const Identity& identity, const Posting& posting) ZELK_REQUIRES(m_lock);
    // A field of the identified phone; E_FAIL while none is identified.
    template<class V>
    HRESULT readIdentified(V* out, V Identity::*field);
    HRESULT exchange(const std::vector<uint8_t>& request, LONG kind, ULONG timeoutMs, std::vector<uint8_t>& response);

    platform::Lock m_lock{"the phone's lock"};
    platform::Condition m_wake;
    Identity m_identity ZELK_GUARDED_BY(m_lock);
    Wake m_pending ZELK_GUARDED_BY(m_lock) = Wake::None;
    uint64_t m_generation ZELK_GUARDED_BY(m_lock) = 0;
    std::thread m_thread ZELK_GUARDED_BY(m_lock);
    bool m_threadRuns ZELK_GUARDED_BY(m_lock) = false; // m_thread takes wakes (it has not ended)
    Com::Ref<IPhonePortLink> m_link ZELK_GUARDED_BY(m_lock);
    uint64_t m_group ZELK_GUARDED_BY(m_lock) = 0; // our exchanges' group on the port
    Com::Ref<ITovikPort> m_tovikPort ZELK_GUARDED_BY(m_lock);
    bool m_locked ZELK_GUARDED_BY(m_lock) = false;
    LONG m_trace ZELK_GUARDED_BY(m_lock) = 0;
};

} // namespace Zelk::Outside
