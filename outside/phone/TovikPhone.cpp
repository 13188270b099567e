/*
 * Keeps a phone's status, mode and identity up to date from a thread of its own, and answers most
 * property reads from that stored identity. ConnectToPort attaches to the port's link and starts
 * run, which waits for a wake or a period, checks the device and the DSR line, asks the phone with
 * identify and hands the result to publish. PortLost, PortOpened and LineChanged leave a wake in
 * m_pending for that thread. m_lock guards the link, the identity and the thread's state, and a
 * raised m_generation tells a thread that its connection is over. Packets go out through
 * SendPacket with the lock released.
 */
#include "TovikPhone.h"

#include "PhoneModule.h"
#include "packet/ComponentLibrary.h"
#include "packet/PhoneProtocol.h"

#include "win32/Errors.h"
#include "win32/process/DebugOutput.h"

#include <cstdio>

namespace Zelk::Outside {

namespace {

namespace P = PhoneProtocol;

// The modes SetPhoneMode accepts. modeReset is a request rather than a mode to stay in: the phone
// is then awaited in diagnostic mode.
bool isSwitchableMode(enPhoneMode mode)
{
    return mode == modeDownload || mode == modeDiagnostic || mode == modeDiagnosticOffline || mode == modeReset ||
           mode == modeStreamDownload;
}

} // namespace

// The thread works on this object's members, so it has to be told to end before they are
// destroyed.
CTovikPhone::~CTovikPhone()
{
    DisconnectFromPort();
}

HRESULT CTovikPhone::get_Name(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = SysAllocString(u"Tovik Phone");
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTovikPhone::Stop()
{
    return DisconnectFromPort();
}

// The port must offer IPhonePortLink and have its device open. A failure of these checks leaves an
// earlier connection as it was; once they pass, that connection is dropped, so a failing
// AttachPhone leaves the phone disconnected.
HRESULT CTovikPhone::ConnectToPort(ITovikComponent* pPort)
{
    if (pPort == nullptr) {
        return E_POINTER;
    }
    Com::Ref<IPhonePortLink> link;
    if (!(link = Com::query<IPhonePortLink>(pPort))) {
        return E_NOINTERFACE;
    }
    Com::Ref<ITovikPort> tovikPort = Com::query<ITovikPort>(pPort);
    LONG open = 0;
    link->get_DeviceOpen(&open);
    if (open == 0) {
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    }
    DisconnectFromPort();
    uint64_t group = 0;
    const HRESULT hr = link->AttachPhone(static_cast<IPhonePortEvents*>(this), &group);
    if (FAILED(hr)) {
        return hr;
    }
    // Fetched before m_lock is taken, because postingTarget takes the object's own lock and the
    // two are not to be nested.
    const Posting posting = postingTarget();
    // The link is published, its first status posted and the thread started in one hold: a
    // PortOpened that comes as soon as the link is seen finds the thread running and starts no
    // other.
    platform::LockGuard guard(m_lock);
    m_link = link;
    m_group = group;
    m_tovikPort = tovikPort;
    m_identity = Identity{};
    publishLocked(Identity{phoneStatusInitializationInProgress}, posting);
    // Replaces the Stop that DisconnectFromPort left, and makes the new thread probe at once
    // instead of after a first period.
    m_pending = Wake::Probe;
    // The generation is copied while the lock is held, which ties the thread to this connection.
    // The next DisconnectFromPort raises the member, and the thread finds that its copy no longer
    // matches.
    m_thread = std::thread([this, generation = m_generation] { run(generation); });
    m_threadRuns = true;
    return S_OK;
}

// The exchanges through the phone are cut short first, so that the thread, which may be waiting
// for an answer, ends at once.
HRESULT CTovikPhone::DisconnectFromPort()
{
    // The link, port and thread are moved into these locals under the lock, and then detached,
    // released and joined without it. A second call finds them empty and does little more than
    // raise the generation.
    Com::Ref<IPhonePortLink> link;
    Com::Ref<ITovikPort> tovikPort;
    std::thread thread;
    {
        platform::LockGuard guard(m_lock);
        ++m_generation;
        m_pending = Wake::Stop;
        m_wake.notifyAll();
        thread = std::move(m_thread);
        m_threadRuns = false;
        link = std::move(m_link);
        tovikPort = std::move(m_tovikPort);
        m_group = 0;
        m_identity = Identity{};
    }
    if (link) {
        link->DetachPhone(static_cast<IPhonePortEvents*>(this));
    }
    // The lock must be free here: the ending thread takes it to see that its generation has
    // passed, and a join under the lock would wait for ever.
    joinUnlessSelf(thread);
    return S_OK;
}

// Room for an answer of 256 bytes, cut to the length received and emptied on failure. The command
// byte of the answer is not compared here, which leaves that to the caller.
HRESULT CTovikPhone::exchange(const std::vector<uint8_t>& request, LONG kind, ULONG timeoutMs,
                              std::vector<uint8_t>& response)
{
    response.assign(256, 0);
    ULONG length = static_cast<ULONG>(response.size());
    const HRESULT hr =
        SendPacket(static_cast<ULONG>(request.size()), request.data(), kind, 0, timeoutMs, &length, response.data());
    response.resize(SUCCEEDED(hr) ? length : 0);
    return hr;
}

// Asks in the packet kind of the preferred mode first, then in the other. Only a timeout leads to
// the second try; another failure settles the status. A phone last seen in download mode that
// restarted in diagnostic mode lets the first probe time out and answers the second. Silence in
// both kinds means no phone.
CTovikPhone::Identity CTovikPhone::identify(enPhoneMode preferred)
{
    const LONG first = P::kindOfMode(preferred) == packetKindDownload ? packetKindDownload : packetKindDiagnostic;
    const LONG second = first == packetKindDiagnostic ? packetKindDownload : packetKindDiagnostic;
    for (LONG kind : {first, second}) {
        std::vector<uint8_t> response;
        const HRESULT hr = exchange({P::commandIdentify}, kind, probeTimeoutMs, response);
        if (hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
            continue;
        }
        if (FAILED(hr)) {
            return Identity{hr == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) ? phoneStatusPortNotPresent
                                                                                 : phoneStatusPhoneNotPresent};
        }
        // The mode byte is read only from an answer of full size. An answer whose mode belongs to
        // the other packet kind counts as a phone that is not supported.
        const auto mode = response.size() == P::identifyResponseSize ? static_cast<enPhoneMode>(response[1]) : modeNone;
        if (response.size() != P::identifyResponseSize || response[0] != P::commandIdentify ||
            P::kindOfMode(mode) != kind) {
            return Identity{phoneStatusPhoneNotSupported};
        }
        // Byte 0 is the command and byte 1 the mode; the ESN starts at byte 2 and the model at
        // byte 6.
        return Identity{phoneStatusReady, mode, true, P::getUint32(&response[2]),
                        static_cast<LONG>(P::getUint32(&response[6]))};
    }
    return Identity{phoneStatusPhoneNotPresent};
}

CTovikPhone::Posting CTovikPhone::postingTarget()
{
    Posting posting;
    this->Lock();
    posting.server = spHostServerInternal;
    this->Unlock();
    posting.portId = nPortId.load();
    return posting;
}

void CTovikPhone::publish(const Identity& identity)
{
    const Posting posting = postingTarget();
    platform::LockGuard guard(m_lock);
    publishLocked(identity, posting);
}

// m_lock must be held. The identity is stored each time, but a notification goes out only when
// status or mode differ: a phone with another ESN in the same status and mode replaces the stored
// one silently.
void CTovikPhone::publishLocked(const Identity& identity, const Posting& posting)
{
    const SHORT portId = posting.portId;
    if (!m_link) {
        return; // disconnected meanwhile: the identity stays cleared
    }
    const bool changed = identity.status != m_identity.status || identity.mode != m_identity.mode;
    m_identity = identity;
    if (!changed) {
        return;
    }
    if (m_trace != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "phone on port %d: status %d, mode %d\n", portId,
                      static_cast<int>(identity.status), static_cast<int>(identity.mode));
        platform::debugOutput(std::string_view(line));
    }
    // Posted under the lock, so that the notifications leave in the order of the changes; the
    // port only queues them.
    m_link->PostPhoneStatus(identity.status, identity.mode, posting.server.get(), portId);
}

namespace {

// The port's detection in effect: whether the phone is probed periodically, and whether its
// DSR line says it is absent.
struct Detection {
    bool polls = true;
    bool absent = false;
};

// Without a link the defaults stand: polling, and not absent. A DSR of 0 counts only in the two
// modes that follow the line; there it marks the phone absent and stops the polling, even in
// mobileDetectPollDSR.
Detection detectionOf(IPhonePortLink* link)
{
    mobileDetect mode = mobileDetectPoll;
    LONG dsr = 1;
    if (link != nullptr) {
        link->get_Detection(&mode, &dsr);
    }
    const bool followsDsr = mode == mobileDetectDSR || mode == mobileDetectPollDSR;
    const bool absent = followsDsr && dsr == 0;
    return Detection{mode != mobileDetectDSR && !absent, absent};
}

} // namespace

// Each round waits, takes the pending wake, and ends in a publish, a skipped result or the end of
// the thread. The link is asked about detection and the open device outside m_lock, through a
// reference of the thread's own, so a disconnect in between cannot take the link away.
void CTovikPhone::run(uint64_t generation)
{
    for (;;) {
        Wake wake = Wake::None;
        enPhoneMode preferred = modeNone;
        Com::Ref<IPhonePortLink> link;
        {
            platform::LockGuard guard(m_lock);
            link = m_link;
        }
        const Detection before = detectionOf(link.get());
        {
            platform::ConditionGuard guard(m_lock);
            const enPhoneStatus status = m_identity.status;
            // With the port gone, or with nothing to poll, time alone changes nothing, so this
            // wait has no deadline and relies on a wake.
            if (status == phoneStatusPortNotPresent || !before.polls) {
                while (generation == m_generation && m_pending == Wake::None) {
                    guard.wait(m_wake);
                }
            } else {
                const int64_t period = status == phoneStatusReady ? probeReadyPeriodMs : probeAbsentPeriodMs;
                // Fixed once before the loop, so that a wakeup without cause does not lengthen the
                // period.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
                while (generation == m_generation && m_pending == Wake::None) {
                    if (guard.waitUntil(m_wake, deadline) == std::cv_status::timeout) {
                        break;
                    }
                }
            }
            if (generation != m_generation) {
                return;
            }
            // A period that ran out leaves None and counts as a probe. The wake is cleared in the
            // same hold that reads it, so one arriving later is kept for the next round.
            wake = m_pending == Wake::None ? Wake::Probe : m_pending;
            m_pending = Wake::None;
            preferred = m_identity.mode;
            link = m_link;
        }
        LONG open = 0;
        // For a lost device `open` stays 0 without asking the port.
        if (wake != Wake::Lost && link) {
            link->get_DeviceOpen(&open);
        }
        if (open == 0) {
            publish(Identity{phoneStatusPortNotPresent});
            if (endWhileAbsent(generation)) {
                return;
            }
            continue;
        }
        if (detectionOf(link.get()).absent) {
            publish(Identity{phoneStatusPhoneNotPresent}); // DSR is down: nothing to ask
            continue;
        }
        // Runs without the lock, as it may last two probe timeouts, and the port's callbacks must
        // be able to leave their wakes meanwhile.
        const Identity found = identify(preferred);
        bool overtaken = false;
        {
            // Stopped, or the device went while we asked: that comes next.
            platform::LockGuard guard(m_lock);
            // Publishing the answer of a device that has gone would show the phone as ready again.
            // The Lost stays pending, and the next round deals with it.
            overtaken = generation != m_generation || m_pending == Wake::Lost;
        }
        if (!overtaken) {
            publish(found);
        }
    }
}

// The test for a wake and the clearing of m_threadRuns share one hold. A PortOpened therefore
// either comes before, and its wake keeps this thread going, or comes after, sees that no thread
// runs and starts one.
bool CTovikPhone::endWhileAbsent(uint64_t generation)
{
    platform::LockGuard guard(m_lock);
    if (generation != m_generation || m_pending != Wake::None) {
        return false; // stopped (the next wait ends the loop), or woken again
    }
    m_threadRuns = false;
    return true;
}

// May overwrite a pending Stop without harm, since the loop recognises a stop by the generation
// and not by the wake.
HRESULT CTovikPhone::PortLost()
{
    platform::LockGuard guard(m_lock);
    m_pending = Wake::Lost;
    m_wake.notifyAll();
    return S_OK;
}

HRESULT CTovikPhone::PortOpened()
{
    std::thread ended;
    {
        platform::LockGuard guard(m_lock);
        m_pending = Wake::Probe;
        m_wake.notifyAll();
        if (!m_threadRuns && m_link) {
            // The thread ended while the device was gone (it takes the lock no more): another.
            ended = std::move(m_thread);
            m_thread = std::thread([this, generation = m_generation] { run(generation); });
            m_threadRuns = true;
        }
    }
    // Joined after the lock is released, like the publish below, which takes the lock itself. If
    // the phone was disconnected, that publish does nothing.
    joinUnlessSelf(ended);
    publish(Identity{phoneStatusInitializationInProgress});
    return S_OK;
}

HRESULT CTovikPhone::LineChanged()
{
    platform::LockGuard guard(m_lock);
    // A waiting wake is kept, so that a Lost is not turned into a Probe. While the line is down
    // the loop waits without a deadline, which is why a change of the line has to notify it.
    if (m_pending == Wake::None) {
        m_pending = Wake::Probe; // the loop reads the detection again
    }
    m_wake.notifyAll();
    return S_OK;
}

// A type outside the enumeration's range gives E_INVALIDARG, a known one without a module
// E_NOTIMPL. The module sends through this phone and so follows a later reconnect, while its port
// stays the one read here until put_Port changes it. Without a connection that port is null.
HRESULT CTovikPhone::GetPhoneModule(enPhoneModule Mod, LONG, ITovikPhoneModule** pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = nullptr;
    if (Mod < pmNone || Mod > pmBackupList) {
        return E_INVALIDARG;
    }
    if (Mod != pmKessory && Mod != pmAlmire && Mod != pmStreamingDownload) {
        return E_NOTIMPL;
    }
    Com::Ref<ITovikPort> port;
    {
        platform::LockGuard guard(m_lock);
        port = m_tovikPort;
    }
    return CPhoneModuleBase::create(Mod, port.get(), static_cast<IPacketTransport*>(this), pVal);
}

HRESULT CTovikPhone::GetPhoneModuleFromClassId(GUID, ITovikPhoneModule** pVal)
{
    if (pVal != nullptr) {
        *pVal = nullptr;
    }
    return E_NOTIMPL;
}

// The pointer to member lets the ESN and the model share one check: neither is given out unless
// the identity is marked as identified.
template<class V>
HRESULT CTovikPhone::readIdentified(V* out, V Identity::*field)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    platform::LockGuard guard(m_lock);
    if (!m_identity.identified) {
        return E_FAIL;
    }
    *out = m_identity.*field;
    return S_OK;
}

HRESULT CTovikPhone::get_Esn(ULONG* pVal)
{
    return readIdentified(pVal, &Identity::esn);
}

HRESULT CTovikPhone::get_EsnAsString(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    ULONG esn = 0;
    const HRESULT hr = get_Esn(&esn);
    if (FAILED(hr)) {
        return hr;
    }
    char text[16];
    // Padded to eight digits, so the copy of exactly eight characters below holds for small values
    // too: 0x1A2B gives 00001A2B.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(esn));
    std::u16string wide(text, text + 8);
    *pVal = SysAllocString(wide.c_str());
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTovikPhone::get_PhoneStatus(enPhoneStatus* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    platform::LockGuard guard(m_lock);
    *pVal = m_identity.status;
    return S_OK;
}

HRESULT CTovikPhone::get_Port(ITovikPort** pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    // The reference for the caller is added in the same hold, or a disconnect could release the
    // port between the read and the AddRef.
    platform::LockGuard guard(m_lock);
    *pVal = m_tovikPort.get();
    if (*pVal == nullptr) {
        return E_FAIL;
    }
    (*pVal)->AddRef();
    return S_OK;
}

// A flag and not a count: a second lock fails with E_FAIL, and one unlock clears it, whoever
// calls.
HRESULT CTovikPhone::LockPhone(enLockMode)
{
    platform::LockGuard guard(m_lock);
    if (m_locked) {
        return E_FAIL;
    }
    m_locked = true;
    return S_OK;
}

HRESULT CTovikPhone::UnlockPhone()
{
    platform::LockGuard guard(m_lock);
    m_locked = false;
    return S_OK;
}

HRESULT CTovikPhone::get_IsPhoneLocked(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    platform::LockGuard guard(m_lock);
    *pVal = m_locked ? 1 : 0;
    return S_OK;
}

// S_OK means that some answer came; its content is not looked at and the stored identity stays as
// it is.
HRESULT CTovikPhone::PingPhone(LONG)
{
    enPhoneMode mode = modeNone;
    {
        platform::LockGuard guard(m_lock);
        mode = m_identity.mode;
    }
    std::vector<uint8_t> response;
    const LONG kind = P::kindOfMode(mode) == packetKindDownload ? packetKindDownload : packetKindDiagnostic;
    return exchange({P::commandIdentify}, kind, probeTimeoutMs, response);
}

// Sends the request in the present mode, then asks the phone to identify itself until it answers
// in the new one. The phone must be ready. S_OK comes only after the new identity is handed to
// publish.
HRESULT CTovikPhone::SetPhoneMode(enPhoneMode newMode, LONG lTimeout, LONG)
{
    if (!isSwitchableMode(newMode)) {
        return E_INVALIDARG;
    }
    Identity current;
    {
        platform::LockGuard guard(m_lock);
        current = m_identity;
    }
    if (current.status != phoneStatusReady) {
        return E_FAIL;
    }
    const enPhoneMode target = newMode == modeReset ? modeDiagnostic : newMode;
    // A reset is sent even when the phone is already in diagnostic mode, since restarting it is
    // the point.
    if (newMode != modeReset && current.mode == newMode) {
        return S_OK;
    }
    // One deadline covers the request and the probes after it: if the request takes 1200 of 5000
    // ms, 3800 are left. A timeout of 0 or below takes the default.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(lTimeout > 0 ? lTimeout : defaultModeTimeoutMs);
    auto remaining = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Held at 0, because a negative rest would turn into a huge unsigned timeout.
        return static_cast<ULONG>(std::max<int64_t>(left.count(), 0));
    };
    std::vector<uint8_t> response;
    // The phone still listens in the packet kind of its present mode; the probes below use that of
    // the target.
    HRESULT hr = exchange({P::commandSetMode, static_cast<uint8_t>(newMode)}, P::kindOfMode(current.mode), remaining(),
                          response);
    if (FAILED(hr)) {
        return hr;
    }
    if (response.size() < 2 || response[0] != P::commandSetMode || response[1] != 0) {
        return E_FAIL;
    }
    // The phone follows once it answers in the new mode.
    while (remaining() > 0) {
        hr = exchange({P::commandIdentify}, P::kindOfMode(target), std::min<ULONG>(remaining(), probeTimeoutMs),
                      response);
        // Silence is expected while the phone changes over, so it costs one probe and not the
        // whole call.
        if (hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
            continue;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // An answer that still names another mode is passed over, and the phone is asked again
        // until the time is up.
        if (response.size() == P::identifyResponseSize && response[1] == target) {
            publish(Identity{phoneStatusReady, target, true, P::getUint32(&response[2]),
                             static_cast<LONG>(P::getUint32(&response[6]))});
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

HRESULT CTovikPhone::get_PhoneMode(enPhoneMode* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    platform::LockGuard guard(m_lock);
    *pVal = m_identity.mode;
    return S_OK;
}

HRESULT CTovikPhone::put_PhoneMode(enPhoneMode newVal)
{
    return SetPhoneMode(newVal, defaultModeTimeoutMs, 0);
}

HRESULT CTovikPhone::get_FeatureQueryMask(unsigned char** pVal)
{
    if (pVal != nullptr) {
        *pVal = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CTovikPhone::get_FeatureQueryMaskSize(USHORT*)
{
    return E_NOTIMPL;
}

HRESULT CTovikPhone::get_FeatureMask(SHORT, unsigned char*, SHORT*)
{
    return E_NOTIMPL;
}

HRESULT CTovikPhone::get_MobileModel(LONG* pVal)
{
    return readIdentified(pVal, &Identity::model);
}

HRESULT CTovikPhone::get_MspStatus(enPhoneStatus* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = phoneStatusMspNotPresent;
    return S_OK;
}

HRESULT CTovikPhone::get_MspMode(enPhoneMode* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = modeNone;
    return S_OK;
}

// Link and group are copied under the lock and the packet is sent without it. A slow answer thus
// does not hold up the port's callbacks, and DisconnectFromPort can get in to detach and cut the
// exchange short.
HRESULT CTovikPhone::SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG, ULONG timeoutMs,
                                ULONG* responseLength, BYTE* response)
{
    Com::Ref<IPhonePortLink> link;
    uint64_t group = 0;
    {
        platform::LockGuard guard(m_lock);
        link = m_link;
        group = m_group;
    }
    if (!link) {
        if (responseLength != nullptr) {
            *responseLength = 0;
        }
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    }
    return link->PhoneSendPacket(group, requestLength, request, kind, timeoutMs, responseLength, response);
}

// Asked in the diagnostic kind whatever the mode. The answer is the command and a 16-bit id, which
// becomes signed here: 0x8001 is returned as -32767.
HRESULT CTovikPhone::DeviceId(SHORT* pId)
{
    if (pId == nullptr) {
        return E_POINTER;
    }
    std::vector<uint8_t> response;
    const HRESULT hr = exchange({P::commandDeviceId}, packetKindDiagnostic, probeTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    if (response.size() != 3 || response[0] != P::commandDeviceId) {
        return E_UNEXPECTED;
    }
    *pId = static_cast<SHORT>(P::getUint16(&response[1]));
    return S_OK;
}

// A value other than 0 makes publishLocked write each change of status or mode to the debug
// output.
HRESULT CTovikPhone::put_TraceCategory(LONG newVal)
{
    platform::LockGuard guard(m_lock);
    m_trace = newVal;
    return S_OK;
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CTovikPhone, CLSID_TovikPhone, "Brevanta.TovikPhone.1", "TovikPhone Class")
