// CTovikPortConfig: a port's components. The start and stop of a port (its serial-port or TCP client
// component and its phone), the phone's connection to its port, the cookie events' advice, and the
// calls forwarded to a running port (ITovikPortConfig2, the port extension).
#include "TovikPortConfig.h"

#include "TovikPortConfigParts.h"

#include "ComCallGuard.h"
#include "ComponentHelpers.h"
#include "ItemComponent.h"
#include "MessageHandler.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "Trace.h"

#include "App/Property.h"
#include "Xtl/StringCast.h"
#include "Zelk/Settings/Server.h"
#include "com/Apartment.h"
#include "com/atl/ComVariant.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/ScopeExit.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Mutex.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <string>
#include <vector>

using TovikPortConfigParts::serialPortProgId;
using TovikPortConfigParts::textOf;
using Zelk::Threading::CriticalSectionWrapper;

namespace {

// ProgID that startClaimedPort hands to the server factory for the phone half of a port; the port
// half is created from serialPortProgId.
constexpr const char16_t* phoneProgId = u"Brevanta.TovikPhone.1";

// Why a port's device could not be opened, in words, from the serial port's answer to PortOpen.
std::u16string openFailureText(std::u16string_view name, HRESULT opened)
{
    // The text begins with the port's name, so each return below completes a sentence. With name
    // COM3 and E_FAIL, none of the three cases matches and the result is "COM3: the port could not
    // be opened (0x80004005)".
    std::u16string text(name);
    if (opened == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        return text + u": no such port on this machine";
    }
    if (opened == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
        return text + u": the port is in use or may not be opened by this user";
    }
    if (opened == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) {
        return text + u": the device is not a serial port";
    }
    char code[16];
    // The cast gives %X the unsigned value it expects, as a failing HRESULT is negative. The
    // output is ten characters and a terminator, eleven of the sixteen bytes.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(opened));
    return text + u": the port could not be opened (" + platform::fromAnsi(code) + u")";
}

// The interface I of a component the registry was asked for: the registry's failure, E_FAIL when
// it gave no component, E_NOINTERFACE when the component lacks I.
template<class I, class C>
HRESULT interfaceOfFound(HRESULT found, const Com::Ref<C>& component, Com::Ref<I>& out)
{
    // The order matters: a failed lookup reports its own code even when it also left the component
    // null, and the query below needs a component to ask.
    if (FAILED(found)) {
        return found;
    }
    if (!component) {
        return E_FAIL;
    }
    if (!(out = Com::query<I>(component.get()))) {
        return E_NOINTERFACE;
    }
    return S_OK;
}

// call(ITovikPhone of phone); E_POINTER for a null argument, E_NOINTERFACE for a phone without
// ITovikPhone.
template<class Call>
HRESULT callPhone(ITovikComponent* port, ITovikComponent* phone, Call call)
{
    // The port is tested here but not handed to call; a caller that needs it captures it. Both
    // pointers must be set even for a disconnect, which uses the phone alone.
    if (port == nullptr || phone == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&] {
        Com::Ref<ITovikPhone> tovikPhone;
        // The phone is already at hand, so S_OK stands in for the registry's answer and only the
        // interface query can fail.
        const HRESULT hr = interfaceOfFound(S_OK, Com::Ref<ITovikComponent>(phone), tovikPhone);
        return FAILED(hr) ? hr : call(*tovikPhone);
    });
}

// A start's claim on its item: taken when no other start holds it, given back when it goes.
class StartClaim {
public:
    // The exchange reads and sets the flag in one step, so of two starts racing for the item
    // exactly one sees false and holds the claim; the other sees true and gets m_held false.
    explicit StartClaim(ItemPortConfig& item) : m_item(item), m_held(!item.startClaimed.exchange(true)) {}
    ~StartClaim()
    {
        // A start that was refused must leave the flag alone, or it would release the claim of the
        // start that is still running.
        if (m_held) {
            m_item.startClaimed.store(false);
        }
    }
    // A copy would give the same claim back twice, the second time perhaps while another start
    // holds it.
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;

    explicit operator bool() const { return m_held; }

private:
    ItemPortConfig& m_item;
    bool m_held;
};

} // namespace

// Starts a port unless its state forbids it. The state is checked without the claim first, for the
// quick answers, and again under the claim before startClaimedPort creates anything. An unknown
// port, a disabled one, or one whose start is already under way gets E_FAIL; a running one gets
// S_OK.
HRESULT CTovikPortConfig::StartPort(SHORT PortId)
{
    return guardedComCall([&]() -> HRESULT {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item) {
            return E_FAIL;
        }
        const enPortConfigStatus state = item->state.load();
        // A port that still has its component while a disable is pending simply goes back to
        // running; nothing is created or opened again. With an object id of 0 there is nothing to
        // resume, and the next check refuses the start.
        if (item->portObjectId.load() != 0 && state == portConfigPendingDisable) {
            item->state.store(portConfigRunning);
            return S_OK;
        }
        if (state == portConfigPendingDisable || state == portConfigDisabled) {
            return E_FAIL;
        }
        if (state == portConfigRunning) {
            return S_OK; // its components exist: a second pair would serve the same device
        }
        const StartClaim claim(*item);
        if (!claim) {
            return E_FAIL; // another start of the port is under way
        }
        // The first reading may be stale. If start A finishes and gives its claim back after start
        // B read "stopped" but before B claimed, B's claim succeeds, and this second reading finds
        // the port running and returns S_OK instead of creating a second pair.
        switch (item->state.load()) { // as it is now that the start is this one's
        case portConfigRunning: return S_OK;
        case portConfigPendingDisable:
        case portConfigDisabled: return E_FAIL;
        default: {
            // The reason is told once the failed start has removed what it created.
            std::u16string why;
            const HRESULT started = startClaimedPort(*item, PortId, why);
            // Only a failed PortOpen fills why; other failures go back as a bare code.
            // AtlReportError sets the error info for the caller and returns the code it was given.
            // Doing so after startClaimedPort has returned keeps the COM calls of its cleanup from
            // replacing that error info.
            if (FAILED(started) && !why.empty()) {
                return AtlReportError(CLSID_TovikPortConfig, why.c_str(), IID_ITovikPortConfig, started);
            }
            return started;
        }
        }
    });
}

// Creates the port component, opens the device, creates the phone and joins the two. The caller
// must hold the item's StartClaim for the whole call, cleanup included. The state becomes running
// only after the phone is connected, so forwardToPort passes nothing to a half-started port.
HRESULT CTovikPortConfig::startClaimedPort(ItemPortConfig& item, SHORT portId, std::u16string& why)
{
    TraceMessage("Starting port %04d at physical port %s", portId, platform::toAnsi(textOf(item.physicalName)).c_str());
    // The port's components are the server's, also when a client's call starts the port.
    const ActingForServer server;
    const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
    if (!factory) {
        return E_FAIL;
    }
    // Whatever leaves this function before the port runs removes the components it created
    // (the port's first), their ids set to 0.
    bool running = false;
    // Each slot is filled only after its component exists, so the cleanup skips whatever was not
    // created. The guard is declared after running and created because it refers to both and must
    // be destroyed before them.
    std::atomic<SHORT>* created[2] = {nullptr, nullptr};
    const platform::ScopeExit cleanup([&] {
        for (std::atomic<SHORT>* id : created) {
            if (!running && id != nullptr) {
                RemoveServerComponentOf(*id);
            }
        }
    });

    Com::Ref<ITovikComponent> port;
    // The item's present id goes in, and the value CreateComponent leaves in the variable is
    // stored back once creation has succeeded. The phone's id is treated the same way below.
    SHORT objectId = item.portObjectId.load();
    if (FAILED(factory->CreateComponent(CComBSTR(serialPortProgId), portId, &objectId, &port)) || !port) {
        return E_FAIL;
    }
    item.portObjectId.store(objectId);
    created[0] = &item.portObjectId;
    Com::Ref<ITovikPort> tovikPort = Com::query<ITovikPort>(port.get());
    // The result is not used: a port whose events cannot be advised is still started.
    AdviseCookieEvents(portId, port.get());

    Com::Ref<ITovikComponent> phone;
    // A component without ITovikPort gets no phone. running then stays false, the cleanup removes
    // the component and the start ends with E_FAIL.
    if (tovikPort) {
        LONG rate = 0;
        {
            // The lock covers just the copying of the rate, so the calls into the port below,
            // opening the device among them, run without holding up other users of the port map.
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            rate = item.rate;
        }
        tovikPort->put_PortRate(rate);
        if (const HRESULT opened = tovikPort->PortOpen(item.physicalName); FAILED(opened)) {
            TraceMessage("    ** couldn't start port");
            why = openFailureText(textOf(item.physicalName), opened);
            return E_FAIL; // the phone map is not touched
        }
        objectId = item.phoneObjectId.load();
        if (SUCCEEDED(factory->CreateComponent(CComBSTR(phoneProgId), portId, &objectId, &phone)) && phone) {
            item.phoneObjectId.store(objectId);
            created[1] = &item.phoneObjectId;
            phone->Start();
            port->Start();
            // The connection decides the outcome. If it fails, running stays false and the cleanup
            // removes both components, the port and then the phone.
            running = SUCCEEDED(ConnectPhoneToPort(port.get(), phone.get()));
            Com::Ref<IPortIdentity> identity;
            if ((identity = Com::query<IPortIdentity>(port.get()))) {
                identity->SetPortId(portId);
            }
        }
    }
    // deviceGone is cleared before the state is stored, so code that sees the port running also
    // sees the cleared flag. The event is requested last, when the new status can already be read.
    if (running) {
        item.deviceGone.store(false);
        item.state.store(portConfigRunning);
        requestEvent(serverEventUpdatePortStatus, portId);
    }
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        // This is reached on success and also when no phone could be created, in which case the
        // entry becomes null.
        m_phones[portId] = phone;
    }
    return running ? S_OK : E_FAIL;
}

// Stopping is idempotent: a port that is neither running nor pending disable, a disabled one
// included, gives S_OK and is left as it is. An exception is traced and also answered with S_OK;
// E_FAIL means that the port is unknown.
HRESULT CTovikPortConfig::StopPort(SHORT PortId)
{
    try {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item) {
            return E_FAIL;
        }
        // One stop takes the port from running (or pending disable) to stopped; a second one
        // meanwhile finds it stopped and does nothing.
        enPortConfigStatus state = item->state.load();
        // A failed exchange loads the current state into the variable, so the test is repeated on
        // fresh data. If a running port turns pending disable after the load, the first exchange
        // fails, the second round accepts the new state and stops the port. The weak form may also
        // fail for no reason, which the loop absorbs.
        do {
            if (state != portConfigRunning && state != portConfigPendingDisable) {
                return S_OK;
            }
        } while (!item->state.compare_exchange_weak(state, portConfigStopped));
        requestEvent(serverEventUpdatePortStatus, PortId);
        // The state is already stopped here, so calls arriving through forwardToPort return before
        // they look up components that are being taken down.
        releasePortComponents(PortId, *item);
        return S_OK;
    } catch (...) {
        TraceCode(300022);
        return S_OK;
    }
}

// Takes a port's pair down in two stages: an orderly shutdown through the registry, when both
// halves are found, and then removal by object id. The removal does not depend on the first stage,
// so it also happens when the registry or one half is missing.
void CTovikPortConfig::releasePortComponents(SHORT PortId, ItemPortConfig& item)
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    if (registry) {
        Com::Ref<ITovikPort> port;
        Com::Ref<ITovikPhone> phone;
        registry->GetPortByPortId(PortId, &port);
        registry->GetPhoneByPortId(PortId, &phone);
        Com::Ref<ITovikComponent> portComponent;
        Com::Ref<ITovikComponent> phoneComponent;
        if (port) {
            portComponent = Com::query<ITovikComponent>(port.get());
        }
        if (phone) {
            phoneComponent = Com::query<ITovikComponent>(phone.get());
        }
        if (portComponent && phoneComponent) {
            // The phone is detached while the port is still open, and the device is closed before
            // either component is stopped. A failed disconnect is traced by the callee and does
            // not interrupt the sequence.
            DisconnectPhoneFromPort(portComponent.get(), phoneComponent.get());
            port->PortClose();
            portComponent->Stop();
            phoneComponent->Stop();
        }
    }
    // The removal works on the item's own ids and sets them to 0, which is how StartPort later
    // tells that there is no component to resume.
    RemoveServerComponentOf(item.phoneObjectId);
    RemoveServerComponentOf(item.portObjectId);
}

// ITovikPortConfig2

template<class Call>
HRESULT CTovikPortConfig::forwardToPort(SHORT portId, Call call)
{
    return guardedComCall([&]() -> HRESULT {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(portId);
        if (!item) {
            return E_FAIL;
        }
        if (item->state.load() != portConfigRunning) {
            return S_OK;
        }
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        if (!registry) {
            return E_FAIL;
        }
        Com::Ref<ITovikPort> port;
        Com::Ref<ISerialPortSettings> settings;
        // The port is passed by reference, and the lookup has filled it by the time
        // interfaceOfFound's body runs, whatever the order in which the arguments are evaluated.
        const HRESULT hr = interfaceOfFound(registry->GetPortByPortId(portId, &port), port, settings);
        return FAILED(hr) ? hr : call(*settings, *registry);
    });
}

// T is deduced from both the out pointer and the member pointer, so a getter of another type does
// not compile. For example, get_MobileDetection makes T mobileDetect and ends as
// s.get_MobileDetection(pMode). The null check comes first, so a null pointer is reported even for
// an unknown or stopped port.
template<class T>
HRESULT CTovikPortConfig::forwardGet(SHORT portId, T* out, HRESULT (ISerialPortSettings::*get)(T*))
{
    if (out == nullptr) {
        return E_POINTER;
    }
    return forwardToPort(portId, [&](ISerialPortSettings& s, ITovikResources&) { return (s.*get)(out); });
}

template<class T>
HRESULT CTovikPortConfig::forwardPut(SHORT portId, T value, HRESULT (ISerialPortSettings::*put)(T))
{
    return forwardToPort(portId, [&](ISerialPortSettings& s, ITovikResources&) { return (s.*put)(value); });
}

HRESULT CTovikPortConfig::get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable)
{
    return forwardGet(PortId, pEnable, &ISerialPortSettings::get_CTSRTSFlowControl);
}

HRESULT CTovikPortConfig::put_CTSRTSFlowControl(SHORT PortId, LONG newVal)
{
    return forwardPut(PortId, newVal, &ISerialPortSettings::put_CTSRTSFlowControl);
}

HRESULT CTovikPortConfig::get_MobileDetection(SHORT PortId, mobileDetect* pMode)
{
    return forwardGet(PortId, pMode, &ISerialPortSettings::get_MobileDetection);
}

HRESULT CTovikPortConfig::put_MobileDetection(SHORT PortId, mobileDetect newVal)
{
    return forwardPut(PortId, newVal, &ISerialPortSettings::put_MobileDetection);
}

HRESULT CTovikPortConfig::get_TraceCategory(SHORT PortId, LONG* pTrace)
{
    return forwardGet(PortId, pTrace, &ISerialPortSettings::get_TraceCategory);
}

HRESULT CTovikPortConfig::put_TraceCategory(SHORT PortId, LONG newVal)
{
    // The category belongs to both halves of the port. The port is set first and the phone only if
    // that succeeded; a failure on the phone's side is returned while the port keeps the new
    // value.
    return forwardToPort(PortId, [&](ISerialPortSettings& s, ITovikResources& registry) -> HRESULT {
        HRESULT hr = s.put_TraceCategory(newVal);
        if (FAILED(hr)) {
            return hr;
        }
        Com::Ref<ITovikPhone> phone;
        Com::Ref<IPhoneTraceSettings> trace;
        hr = interfaceOfFound(registry.GetPhoneByPortId(PortId, &phone), phone, trace);
        return FAILED(hr) ? hr : trace->put_TraceCategory(newVal);
    });
}

HRESULT CTovikPortConfig::get_PortShutdownOption(SHORT PortId, portShutdown* pOption)
{
    return forwardGet(PortId, pOption, &ISerialPortSettings::get_PortShutdownOption);
}

HRESULT CTovikPortConfig::put_PortShutdownOption(SHORT PortId, portShutdown newVal)
{
    return forwardPut(PortId, newVal, &ISerialPortSettings::put_PortShutdownOption);
}

HRESULT CTovikPortConfig::SendStreamCloseLog(SHORT PortId)
{
    return forwardToPort(PortId, [&](ISerialPortSettings& s, ITovikResources&) { return s.SendStreamCloseLog(); });
}

// Tells a port's component that its device is there again, finding the port by name without regard
// to case. A name that matches no port, a port without a component and a component without
// IPortPresence are all ordinary cases and end quietly.
void CTovikPortConfig::NotifyPortPresent(const std::u16string& name)
{
    guardedComCall([&] {
        const CComBSTR text(name);
        const SHORT id = findByNameNoCase(text);
        // Id 0 means that no port has this name.
        if (id == 0) {
            return S_OK;
        }
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        Com::Ref<ITovikPort> port;
        if (!registry || FAILED(registry->GetPortByPortId(id, &port)) || !port) {
            return S_OK;
        }
        Com::Ref<IPortPresence> presence;
        if ((presence = Com::query<IPortPresence>(port.get()))) {
            presence->DeviceSeenAgain();
        }
        return S_OK;
    });
}

HRESULT CTovikPortConfig::ConnectPhoneToPort(ITovikComponent* port, ITovikComponent* phone)
{
    return callPhone(port, phone, [&](ITovikPhone& tovikPhone) { return tovikPhone.ConnectToPort(port); });
}

HRESULT CTovikPortConfig::DisconnectPhoneFromPort(ITovikComponent* port, ITovikComponent* phone)
{
    // The port is not needed to disconnect, but callPhone still answers E_POINTER when it is null.
    // A failure is traced here and returned as well, since releasePortComponents does not look at
    // the result.
    return callPhone(port, phone, [](ITovikPhone& tovikPhone) {
        const HRESULT hr = tovikPhone.DisconnectFromPort();
        if (FAILED(hr)) {
            TraceCode(200013);
        }
        return hr;
    });
}

// Follows the usual COM connection point steps: ask the port for its container, find the point for
// IPortConfigCookieEvent, and register this object there as the sink. The port id plays no part.
HRESULT CTovikPortConfig::AdviseCookieEvents(SHORT, ITovikComponent* port)
{
    if (port == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&] {
        Com::Ref<IConnectionPointContainer> container;
        HRESULT hr = port->QueryInterface(&container);
        if (FAILED(hr)) {
            return hr;
        }
        Com::Ref<IConnectionPoint> point;
        hr = container->FindConnectionPoint(IID_IPortConfigCookieEvent, &point);
        if (FAILED(hr)) {
            return hr;
        }
        if (!point) {
            return E_FAIL;
        }
        DWORD cookie = 0;
        // The cast chooses which of this object's interfaces is handed over as the sink.
        return point->Advise(static_cast<IPortConfigCookieEvent*>(this), &cookie);
    });
}

HRESULT CTovikPortConfig::PortExtensionCall1(SHORT PortId, LONG value)
{
    return portExtensionCall<&IPortExtension::ExtensionCall1>(PortId, value);
}

HRESULT CTovikPortConfig::PortExtensionCall2(SHORT PortId, LONG value)
{
    return portExtensionCall<&IPortExtension::ExtensionCall2>(PortId, value);
}

// The method to call is a template argument, so each extension call gets its own instance. Unlike
// forwardToPort, this answers E_INVALIDARG for an unknown port and looks in the map itself,
// holding the lock until the extension call has returned.
template<HRESULT (IPortExtension::*call)(LONG)>
HRESULT CTovikPortConfig::portExtensionCall(SHORT portId, LONG value)
{
    try {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        const auto found = m_ports.find(portId);
        if (found == m_ports.end()) {
            return E_INVALIDARG;
        }
        // As in forwardToPort, a port that is not running gives S_OK and the value is dropped.
        if (found->second->state.load() != portConfigRunning) {
            return S_OK;
        }
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        if (!registry) {
            return E_FAIL;
        }
        Com::Ref<ITovikPort> port;
        const HRESULT hr = registry->GetPortByPortId(portId, &port);
        if (FAILED(hr)) {
            return hr;
        }
        Com::Ref<IPortExtension> extension;
        // A lookup that succeeds without giving a port is answered like a port that lacks the
        // extension.
        if (!port || !(extension = Com::query<IPortExtension>(port.get()))) {
            return E_NOINTERFACE;
        }
        // The lock is declared inside the try block, so an exception thrown from here releases it
        // before a handler runs. The handlers keep the code carried by ATL and COM errors and turn
        // anything else into E_UNEXPECTED.
        return (extension.get()->*call)(value);
    } catch (const CAtlException& e) {
        return e.m_hr;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_UNEXPECTED;
    }
}
