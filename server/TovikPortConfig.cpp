#include "TovikPortConfig.h"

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
#include "win32/Event.h"
#include "win32/Mutex.h"
#include "win32/NameCase.h"
#include "win32/ScopeExit.h"
#include "win32/SystemText.h"
#include "win32/Thread.h"

#include <algorithm>
#include <string>
#include <vector>

using Zelk::Threading::CriticalSectionWrapper;

namespace {

using Settings = Zelk::Settings::Server;

using CEnumHandles = CComObject<CComEnum<IEnumTovikHandles, &IID_IEnumTovikHandles, SHORT, Com::CopyValue<SHORT>>>;
using CEnumNames = CComObject<CComEnum<IEnumTovikNames, &IID_IEnumTovikNames, BSTR, Com::CopyBstr>>;

constexpr const char16_t* serialPortProgId = u"Brevanta.TovikSerialPort.1";
constexpr const char16_t* phoneProgId = u"Brevanta.TovikPhone.1";

// How long Stop waits for the port monitor.
constexpr DWORD monitorStopLimitMs = 30000;

// Why a port's device could not be opened, in words, from the serial port's answer to PortOpen.
std::u16string openFailureText(std::u16string_view name, HRESULT opened)
{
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
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(opened));
    return text + u": the port could not be opened (" + platform::fromAnsi(code) + u")";
}

std::u16string_view textOf(BSTR text)
{
    return text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// The settings' form of a name or label: Windows-1252 text (null is empty).
Lang::String settingsText(BSTR text)
{
    return Xtl::narrow(textOf(text));
}

// A name as the thread's ANSI code page holds it: characters Windows-1252 lacks become '?'.
std::u16string ansiForm(BSTR text)
{
    return platform::fromAnsi(platform::toAnsi(textOf(text)));
}

bool persistenceExists()
{
    return GetPersistence() != nullptr;
}

// The interface I of a component the registry was asked for: the registry's failure, E_FAIL when
// it gave no component, E_NOINTERFACE when the component lacks I.
template<class I, class C>
HRESULT interfaceOfFound(HRESULT found, const Com::Ref<C>& component, Com::Ref<I>& out)
{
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
    if (port == nullptr || phone == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&] {
        Com::Ref<ITovikPhone> tovikPhone;
        const HRESULT hr = interfaceOfFound(S_OK, Com::Ref<ITovikComponent>(phone), tovikPhone);
        return FAILED(hr) ? hr : call(*tovikPhone);
    });
}

// A start's claim on its item: taken when no other start holds it, given back when it goes.
class StartClaim {
public:
    explicit StartClaim(ItemPortConfig& item) : m_item(item), m_held(!item.startClaimed.exchange(true)) {}
    ~StartClaim()
    {
        if (m_held) {
            m_item.startClaimed.store(false);
        }
    }
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;

    explicit operator bool() const { return m_held; }

private:
    ItemPortConfig& m_item;
    bool m_held;
};

} // namespace

// ItemPortConfig

const char* ItemPortConfig::stateName(enPortConfigStatus state) noexcept
{
    switch (state) {
    case portConfigStopped: return "portConfigStopped";
    case portConfigRunning: return "portConfigRunning";
    case portConfigPendingDisable: return "portConfigPendingDisable";
    case portConfigDisabled: return "portConfigDisabled";
    case portConfigWaitForPort: return "portConfigWaitForPort";
    default: return "portConfigUNKNOWN";
    }
}

// WaitingPortQueue

void WaitingPortQueue::push(SHORT portId)
{
    platform::LockGuard guard(m_lock);
    m_ids.push_back(portId);
}

bool WaitingPortQueue::popFront(SHORT& portId)
{
    platform::LockGuard guard(m_lock);
    if (m_ids.empty()) {
        return false;
    }
    portId = m_ids.front();
    m_ids.pop_front();
    return true;
}

void WaitingPortQueue::remove(SHORT portId)
{
    platform::LockGuard guard(m_lock);
    m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), portId), m_ids.end());
}

size_t WaitingPortQueue::count() const
{
    platform::LockGuard guard(m_lock);
    return m_ids.size();
}

// CTovikPortConfig: life

CTovikPortConfig::CTovikPortConfig()
{
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(this, &CTovikPortConfig::OnDeviceArrival);
    eventPublisher.subscribe<MessageHandler::DeviceRemovalEvent>(this, &CTovikPortConfig::OnDeviceRemoval);
}

CTovikPortConfig::~CTovikPortConfig()
{
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(this, &CTovikPortConfig::OnDeviceArrival);
    eventPublisher.unsubscribe<MessageHandler::DeviceRemovalEvent>(this, &CTovikPortConfig::OnDeviceRemoval);
    m_endpoints.clear();
    m_phones.clear();
    m_ports.clear();
}

HRESULT CTovikPortConfig::FinalConstruct()
{
    TraceMessage("    FinalConstruct ServerListPortConfigs");
    m_stopEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_wakeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HKEY serialCommKey = nullptr;
    m_serialCommKeyOpen = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                                        &serialCommKey) == ERROR_SUCCESS;
    m_serialCommKey.reset(m_serialCommKeyOpen ? serialCommKey : nullptr);
    m_cookieLock.create();
    m_cookieWake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    StartCookieThread();
    return S_OK;
}

void CTovikPortConfig::FinalRelease()
{
    TraceMessage("    FinalRelease ServerListPortConfigs");
    // The cookie thread is joined before the lock and the event it waits on are closed.
    EndCookieThread();
    m_cookieLock.close();
    m_cookieWake.reset();
    {
        platform::LockGuard guard(m_monitorLock);
        m_monitorThread.reset();
    }
    m_stopEvent.reset();
    m_wakeEvent.reset();
    platform::LockGuard guard(m_acceptLock);
    m_acceptThread.reset();
}

HRESULT CTovikPortConfig::GetThreadSnapshot(IUnknown** pUnkSnapshot)
{
    return pUnkSnapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

// Helpers

void CTovikPortConfig::requestEvent(enServerEvent event, SHORT portId, SHORT data)
{
    const Com::Ref<ITovikServer> server = serverModule.GetServerInterface();
    Com::Ref<ITovikServerInternal> internal;
    if (server && SUCCEEDED(server->QueryInterface(&internal))) {
        internal->RequestEvent(event, portId, data);
    }
}

bool CTovikPortConfig::devicePresent(const ItemPortConfig& item) const
{
    return !m_serialCommKeyOpen || m_serialPorts.Contains(item.physicalName);
}

enPortConfigStatus CTovikPortConfig::reportedState(const ItemPortConfig& item) const
{
    const enPortConfigStatus state = item.state.load();
    return state == portConfigRunning && item.deviceGone.load() ? portConfigWaitForPort : state;
}

SHORT CTovikPortConfig::findByNameNoCase(BSTR name)
{
    const std::u16string wanted = ansiForm(name);
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    for (const auto& [id, item] : m_ports) {
        if (platform::sameName(ansiForm(item->physicalName), wanted)) {
            return id;
        }
    }
    return 0;
}

template<class Lookup>
HRESULT CTovikPortConfig::readItem(SHORT portId, Lookup lookup)
{
    return guardedComCall([&] {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        const auto found = m_ports.find(portId);
        return found == m_ports.end() ? E_FAIL : lookup(*found->second);
    });
}

// ITovikPortConfig

HRESULT CTovikPortConfig::Add(BSTR bstrPortName, BSTR bstrLabel, LONG PortRate, SHORT* PortId)
{
    if (PortId == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&]() -> HRESULT {
        if (!persistenceExists()) {
            return E_FAIL;
        }
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->rate = PortRate;
        item->physicalName = bstrPortName;
        item->label = bstrLabel;
        SHORT id = 0;
        {
            // The check, the new id and the insertion under one hold: no second Add of the name
            // can come between them.
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            if (findByNameNoCase(bstrPortName) != 0) {
                const std::u16string why =
                    std::u16string(textOf(bstrPortName)) + u": a port of this name is configured already";
                return AtlReportError(CLSID_TovikPortConfig, why.c_str(), IID_ITovikPortConfig, E_FAIL);
            }
            id = NextPortId();
            item->portId = id;
            *PortId = id;
            if (id <= 0) {
                return E_FAIL;
            }
            if (!m_ports.emplace(id, item).second) {
                return E_FAIL; // the id counter came round to a configured port
            }
        }
        SetPortLabel(id, bstrLabel);
        const HRESULT started = StartPort(id);
        if (FAILED(started)) {
            RemovePortItem(id);
            return started;
        }
        Settings::addToPortNames(settingsText(bstrPortName));
        requestEvent(serverEventUpdateListPortConfigs, id);
        const Com::Ref<ITovikServer> server = serverModule.GetServerInterface();
        Com::Ref<ITovikServerInternal> internal;
        if (server && SUCCEEDED(server->QueryInterface(&internal))) {
            internal->RequestEventEx(serverEventUpdateListPortConfigs, CComVariant(id), CComVariant(bstrPortName));
        }
        return started;
    });
}

HRESULT CTovikPortConfig::GetPortIds(IEnumTovikHandles** ppHandles, SHORT* pNumReturned)
{
    if (ppHandles == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    *ppHandles = nullptr;
    return guardedComCall([&] {
        std::vector<SHORT> ids;
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            ids.reserve(m_ports.size());
            for (const auto& entry : m_ports) {
                ids.push_back(entry.first);
            }
        }
        *pNumReturned = static_cast<SHORT>(ids.size());
        return handOutEnumerator<CEnumHandles>(ids, ppHandles);
    });
}

HRESULT CTovikPortConfig::GetPortNames(enPortStateType state, IEnumTovikNames** ppPortNames)
{
    if (ppPortNames == nullptr) {
        return E_POINTER;
    }
    *ppPortNames = nullptr;
    return guardedComCall([&] {
        Zelk::Settings::NameList names;
        Settings::getPortNames(static_cast<int32_t>(state), names);
        std::vector<CComBSTR> held;
        held.reserve(names.size());
        for (const Lang::String& name : names) {
            held.emplace_back(platform::fromAnsi(name));
        }
        std::vector<BSTR> texts;
        texts.reserve(held.size());
        for (const CComBSTR& text : held) {
            texts.push_back(text.m_str);
        }
        return handOutEnumerator<CEnumNames>(texts, ppPortNames, true);
    });
}

HRESULT CTovikPortConfig::GetPortClassName(SHORT, BSTR* pClassName)
{
    return AnswerComponentName(serialPortProgId, pClassName);
}

HRESULT CTovikPortConfig::GetPortLabel(SHORT PortId, BSTR* pLabel)
{
    if (pLabel == nullptr) {
        return E_POINTER;
    }
    return readItem(PortId, [&](ItemPortConfig& item) { return CopyBstrOut(item.label, pLabel); });
}

HRESULT CTovikPortConfig::GetPortName(SHORT PortId, BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    return readItem(PortId, [&](ItemPortConfig& item) { return CopyBstrOut(item.physicalName, pName); });
}

HRESULT CTovikPortConfig::GetPortRate(SHORT PortId, LONG* pPortRate)
{
    if (pPortRate == nullptr) {
        return E_POINTER;
    }
    return readItem(PortId, [&](ItemPortConfig& item) {
        *pPortRate = item.rate;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::GetPortIdByPortName(BSTR bstrName, SHORT* pID)
{
    if (pID == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&] {
        const SHORT id = findByNameNoCase(bstrName);
        if (id == 0) {
            return E_FAIL;
        }
        *pID = id;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::Remove(SHORT PortId)
{
    return guardedComCall([&] {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item || !persistenceExists()) {
            return E_FAIL;
        }
        if (!item->autoAdded) {
            const Lang::String name = settingsText(item->physicalName);
            Settings::deleteFromPortNames(name);
            Settings::deleteFromDisabledPorts(name);
        }
        const enPortConfigStatus state = item->state.load();
        if (state == portConfigWaitForPort) {
            m_waitingPorts.remove(PortId);
            return ErasePort(PortId);
        }
        if (state == portConfigRunning) {
            item->state.store(portConfigPendingDisable);
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            const HRESULT stopped = StopPort(PortId);
            if (FAILED(stopped)) {
                return stopped;
            }
        }
        return ErasePort(PortId);
    });
}

HRESULT CTovikPortConfig::Enable(SHORT PortId)
{
    return guardedComCall([&]() -> HRESULT {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item) {
            return E_FAIL;
        }
        if (item->state.load() == portConfigRunning) {
            return S_OK;
        }
        if (!persistenceExists()) {
            return E_FAIL;
        }
        // A TCP port runs on the components its connection was given; once they are gone (a
        // StopPort) nothing here can make it run again, and it stays as it is.
        const bool tcp = item->socket != -1;
        if (tcp && item->portObjectId.load() == 0) {
            return E_FAIL;
        }
        if (!item->autoAdded) {
            const Lang::String name = settingsText(item->physicalName);
            Settings::deleteFromDisabledPorts(name);
            Settings::addToPortNames(name);
        }
        if (tcp) {
            item->state.store(portConfigRunning);
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            return S_OK;
        }
        if (m_serialCommKeyOpen && !m_serialPorts.Contains(item->physicalName)) {
            item->state.store(portConfigWaitForPort);
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            m_waitingPorts.push(PortId);
            SetEvent(m_wakeEvent.get());
            return S_OK;
        }
        enPortConfigStatus disabled = portConfigDisabled;
        item->state.compare_exchange_strong(disabled, portConfigStopped);
        StartPort(PortId);
        requestEvent(serverEventUpdateListPortConfigs, PortId);
        return item->state.load() == portConfigRunning ? S_OK : E_FAIL;
    });
}

HRESULT CTovikPortConfig::Disable(SHORT PortId)
{
    return guardedComCall([&]() -> HRESULT {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item) {
            return E_FAIL;
        }
        const enPortConfigStatus state = item->state.load();
        if (state == portConfigPendingDisable || state == portConfigDisabled) {
            return S_OK;
        }
        if (!persistenceExists()) {
            return E_FAIL;
        }
        if (!item->autoAdded) {
            Settings::addToDisabledPorts(settingsText(item->physicalName));
        }
        if (item->socket == -1) {
            if (state == portConfigWaitForPort) {
                item->state.store(portConfigDisabled);
                m_waitingPorts.remove(PortId);
            } else {
                // Stopped by the stop, it reads portConfigStopped until the next configuration
                // load brings it in from the settings' disabled list.
                item->state.store(portConfigPendingDisable);
                const HRESULT stopped = StopPort(PortId);
                if (FAILED(stopped)) {
                    return stopped;
                }
            }
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            return S_OK;
        }
        // A TCP port keeps its components while it is disabled; the stop does nothing to it.
        item->state.store(portConfigDisabled);
        requestEvent(serverEventUpdateListPortConfigs, PortId);
        StopPort(PortId);
        return S_OK;
    });
}

HRESULT CTovikPortConfig::SetPortRate(SHORT PortId, LONG PortRate)
{
    return readItem(PortId, [&](ItemPortConfig& item) {
        item.rate = PortRate;
        return S_OK;
    });
}

HRESULT CTovikPortConfig::SetPortLabel(SHORT PortId, BSTR Label)
{
    return guardedComCall([&] {
        if (!persistenceExists()) {
            return E_FAIL;
        }
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            const auto found = m_ports.find(PortId);
            if (found == m_ports.end()) {
                return E_FAIL;
            }
            ItemPortConfig& item = *found->second;
            CComBSTR label(Label);
            if (!item.autoAdded) {
                // Saved first: a settings failure leaves the label in memory as it was.
                Settings::savePortlabelByPortName(settingsText(item.physicalName), settingsText(Label));
            }
            item.label = std::move(label);
        }
        requestEvent(serverEventUpdatePortStatus, PortId);
        return S_OK;
    });
}

HRESULT CTovikPortConfig::StartPort(SHORT PortId)
{
    return guardedComCall([&]() -> HRESULT {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item) {
            return E_FAIL;
        }
        const enPortConfigStatus state = item->state.load();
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
        switch (item->state.load()) { // as it is now that the start is this one's
        case portConfigRunning: return S_OK;
        case portConfigPendingDisable:
        case portConfigDisabled: return E_FAIL;
        default: {
            // The reason is told once the failed start has removed what it created.
            std::u16string why;
            const HRESULT started = startClaimedPort(*item, PortId, why);
            if (FAILED(started) && !why.empty()) {
                return AtlReportError(CLSID_TovikPortConfig, why.c_str(), IID_ITovikPortConfig, started);
            }
            return started;
        }
        }
    });
}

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
    std::atomic<SHORT>* created[2] = {nullptr, nullptr};
    const platform::ScopeExit cleanup([&] {
        for (std::atomic<SHORT>* id : created) {
            if (!running && id != nullptr) {
                RemoveServerComponentOf(*id);
            }
        }
    });

    Com::Ref<ITovikComponent> port;
    SHORT objectId = item.portObjectId.load();
    if (FAILED(factory->CreateComponent(CComBSTR(serialPortProgId), portId, &objectId, &port)) || !port) {
        return E_FAIL;
    }
    item.portObjectId.store(objectId);
    created[0] = &item.portObjectId;
    Com::Ref<ITovikPort> tovikPort = Com::query<ITovikPort>(port.get());
    AdviseCookieEvents(portId, port.get());

    Com::Ref<ITovikComponent> phone;
    if (tovikPort) {
        LONG rate = 0;
        {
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
            running = SUCCEEDED(ConnectPhoneToPort(port.get(), phone.get()));
            Com::Ref<IPortIdentity> identity;
            if ((identity = Com::query<IPortIdentity>(port.get()))) {
                identity->SetPortId(portId);
            }
        }
    }
    if (running) {
        item.deviceGone.store(false);
        item.state.store(portConfigRunning);
        requestEvent(serverEventUpdatePortStatus, portId);
    }
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        m_phones[portId] = phone;
    }
    return running ? S_OK : E_FAIL;
}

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
        do {
            if (state != portConfigRunning && state != portConfigPendingDisable) {
                return S_OK;
            }
        } while (!item->state.compare_exchange_weak(state, portConfigStopped));
        requestEvent(serverEventUpdatePortStatus, PortId);
        releasePortComponents(PortId, *item);
        return S_OK;
    } catch (...) {
        TraceCode(300022);
        return S_OK;
    }
}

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
            DisconnectPhoneFromPort(portComponent.get(), phoneComponent.get());
            port->PortClose();
            portComponent->Stop();
            phoneComponent->Stop();
        }
    }
    RemoveServerComponentOf(item.phoneObjectId);
    RemoveServerComponentOf(item.portObjectId);
}

HRESULT CTovikPortConfig::get_Count(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    *pVal = static_cast<SHORT>(m_ports.size());
    return S_OK;
}

HRESULT CTovikPortConfig::get_status(SHORT PortId, enPortConfigStatus* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    return readItem(PortId, [&](ItemPortConfig& item) {
        *pVal = reportedState(item);
        return S_OK;
    });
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
        const HRESULT hr = interfaceOfFound(registry->GetPortByPortId(portId, &port), port, settings);
        return FAILED(hr) ? hr : call(*settings, *registry);
    });
}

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

// Internal operations

HRESULT CTovikPortConfig::AddByServer(BSTR name, BSTR label, LONG rate, SHORT* id, bool autoAdded)
{
    if (id == nullptr) {
        return E_POINTER;
    }
    SHORT newId = 0;
    const HRESULT hr = guardedComCall([&] {
        if (!persistenceExists()) {
            return E_FAIL;
        }
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        for (const auto& entry : m_ports) {
            if (VarBstrCmp(entry.second->physicalName, name, 0, 0) == VARCMP_EQ) {
                return S_OK;
            }
        }
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        newId = NextPortId();
        item->portId = newId;
        item->rate = rate;
        item->physicalName = name;
        item->autoAdded = autoAdded;
        const Lang::String settingsName = settingsText(name);
        if (Settings::isPresentInDisabledPorts(settingsName, nullptr)) {
            item->state.store(portConfigDisabled);
        }
        if (!platform::toAnsi(textOf(label)).empty()) {
            item->label = label;
        } else {
            item->label = CComBSTR(platform::fromAnsi(Settings::getPortlabelByPortName(settingsName)));
        }
        *id = newId;
        if (newId <= 0) {
            newId = 0;
            return E_FAIL;
        }
        if (!m_ports.emplace(newId, std::move(item)).second) {
            newId = 0;
            return E_FAIL; // the id counter came round to a configured port
        }
        return S_OK;
    });
    if (hr == S_OK && newId != 0) {
        requestEvent(serverEventUpdateListPortConfigs, newId);
    }
    return hr;
}

void CTovikPortConfig::NotifyPortPresent(const std::u16string& name)
{
    guardedComCall([&] {
        const CComBSTR text(name);
        const SHORT id = findByNameNoCase(text);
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

Rc::Pointer<ItemPortConfig> CTovikPortConfig::FindPortItem(SHORT portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    const auto found = m_ports.find(portId);
    return found == m_ports.end() ? nullptr : found->second;
}

bool CTovikPortConfig::RemovePortItem(SHORT portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    return m_ports.erase(portId) != 0;
}

HRESULT CTovikPortConfig::StorePortItem(const Rc::Pointer<ItemPortConfig>& item, SHORT portId)
{
    return guardedComCall([&] {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        return m_ports.emplace(portId, item).second ? S_OK : E_FAIL;
    });
}

HRESULT CTovikPortConfig::ErasePort(SHORT portId)
{
    {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        if (m_ports.erase(portId) == 0) {
            return E_FAIL;
        }
        const auto endpoint = std::find_if(m_endpoints.begin(), m_endpoints.end(),
                                           [portId](const auto& entry) { return entry.second == portId; });
        if (endpoint != m_endpoints.end()) {
            m_endpoints.erase(endpoint);
        }
    }
    requestEvent(serverEventUpdateListPortConfigs, portId);
    return S_OK;
}

bool CTovikPortConfig::RememberEndpoint(uint64_t namingKey, SHORT portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    return m_endpoints.emplace(namingKey, portId).second;
}

bool CTovikPortConfig::FindPortByEndpoint(uint64_t namingKey, SHORT* portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    const auto found = m_endpoints.find(namingKey);
    if (found == m_endpoints.end()) {
        return false;
    }
    if (portId != nullptr) {
        *portId = found->second;
    }
    return true;
}

std::vector<SHORT> CTovikPortConfig::RemoveAllTcpPorts()
{
    std::vector<SHORT> erased;
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    for (const auto& [key, portId] : m_endpoints) {
        if (m_ports.erase(portId) != 0) {
            erased.push_back(portId);
        }
    }
    m_endpoints.clear();
    return erased;
}

HRESULT CTovikPortConfig::ConnectPhoneToPort(ITovikComponent* port, ITovikComponent* phone)
{
    return callPhone(port, phone, [&](ITovikPhone& tovikPhone) { return tovikPhone.ConnectToPort(port); });
}

HRESULT CTovikPortConfig::DisconnectPhoneFromPort(ITovikComponent* port, ITovikComponent* phone)
{
    return callPhone(port, phone, [](ITovikPhone& tovikPhone) {
        const HRESULT hr = tovikPhone.DisconnectFromPort();
        if (FAILED(hr)) {
            TraceCode(200013);
        }
        return hr;
    });
}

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
        return point->Advise(static_cast<IPortConfigCookieEvent*>(this), &cookie);
    });
}

void CTovikPortConfig::TracePortStates()
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    for (const auto& [portId, item] : m_ports) {
        TraceMessage("    PortId %d: %s", portId, ItemPortConfig::stateName(item->state.load()));
    }
}

// Start, stop and the waiting ports

HRESULT CTovikPortConfig::Start()
{
    guardedComCall([&] {
        m_stopping.store(false);
        if (m_serialCommKeyOpen) {
            m_serialPorts.Load(m_serialCommKey.get());
            startMonitor();
        }
        bool absent = false;
        std::vector<SHORT> gone;
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        const PortMap ports = m_ports; // the loop's own list: a start does not change the map
        for (const auto& [id, item] : ports) {
            if (item->socket != -1) {
                continue; // a TCP port lives on its connection: the listener's, not a device's
            }
            if (devicePresent(*item)) {
                StartPort(id);
                continue;
            }
            const enPortConfigStatus state = item->state.load();
            if (state == portConfigPendingDisable || state == portConfigDisabled) {
                continue;
            }
            absent = true;
            if (AutoPortAddition.load()) {
                // Back at the next configuration load; meanwhile the device monitor adds the
                // device when it arrives.
                m_waitingPorts.remove(id);
                gone.push_back(id);
            } else {
                item->state.store(portConfigWaitForPort);
                m_waitingPorts.push(id);
            }
        }
        for (const SHORT id : gone) {
            m_ports.erase(id);
        }
        if (absent) {
            SetEvent(m_wakeEvent.get());
        }
        return S_OK;
    });
    return S_OK;
}

HRESULT CTovikPortConfig::Stop()
{
    m_stopping.store(true);
    endMonitor();
    StopTcpAcceptThread();
    m_tcpRefusals.flush(std::chrono::steady_clock::now(), true); // the refusals counted so far
    guardedComCall([&] {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        TraceMessage("Stopping ListPortConfigs");
        for (auto it = m_ports.begin(); it != m_ports.end();) {
            const SHORT id = it->first;
            StopPort(id);
            it = m_ports.upper_bound(id); // the map as it is after the stop
        }
        m_tcpServer.reset(); // the running flag, the mode and the TCP ports stay as they are
        return S_OK;
    });
    return S_OK;
}

void CTovikPortConfig::startMonitor()
{
    platform::LockGuard guard(m_monitorLock);
    if (m_monitorThread) {
        if (WaitForSingleObject(m_monitorThread.get(), 0) == WAIT_TIMEOUT) {
            return; // still running: it serves this start too
        }
        m_monitorThread.reset();
        m_monitorThreadId = 0;
    }
    // A stop signalled for a monitor that had ended already must not end the new one.
    ResetEvent(m_stopEvent.get());
    // The thread's own reference, given back by the thread as it ends.
    static_cast<ITovikComponent*>(this)->AddRef();
    unsigned threadId = 0;
    const uintptr_t thread =
        platform::beginThreadEx(nullptr, 0, &CTovikPortConfig::PortMonitorThread, this, 0, &threadId);
    if (thread == 0) {
        static_cast<ITovikComponent*>(this)->Release();
        TraceMessage("TOVIK Server: the port monitor cannot start");
        return;
    }
    m_monitorThread.reset(reinterpret_cast<HANDLE>(thread));
    m_monitorThreadId = threadId;
}

void CTovikPortConfig::endMonitor()
{
    platform::LockGuard guard(m_monitorLock);
    if (!m_monitorThread || WaitForSingleObject(m_monitorThread.get(), 0) != WAIT_TIMEOUT) {
        return; // none started, or it ended already
    }
    SetEvent(m_stopEvent.get());
    if (WaitForSingleObject(m_monitorThread.get(), monitorStopLimitMs) != WAIT_OBJECT_0) {
        // Never killed: it holds its own reference to this object and ends when it can.
        TraceMessage("TOVIK Server: the port monitor %u did not end within %u ms; it is left to end", m_monitorThreadId,
                     static_cast<unsigned>(monitorStopLimitMs));
    }
}

HANDLE CTovikPortConfig::monitorThread() const
{
    platform::LockGuard guard(m_monitorLock);
    return m_monitorThread.get();
}

unsigned CTovikPortConfig::PortMonitorThread(void* context)
{
    if (context == nullptr) {
        return 1;
    }
    CTovikPortConfig* const config = static_cast<CTovikPortConfig*>(context);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = config->WaitForPorts();
    CoUninitialize();
    static_cast<ITovikComponent*>(config)->Release();
    return result;
}

DWORD CTovikPortConfig::WaitForPorts()
{
    const HANDLE events[2] = {m_stopEvent.get(), m_wakeEvent.get()}; // the stop first
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            return 0;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return 2;
        }
        m_monitorActive.store(true);
        if (m_onWake) {
            m_onWake();
        }
        bool stopSeen = false;
        if (!processWaitingPorts(true, stopSeen) || stopSeen) {
            return 0; // the queue is empty: the device handlers take over
        }
    }
}

bool CTovikPortConfig::ProcessWaitingPorts()
{
    bool stopSeen = false;
    return processWaitingPorts(false, stopSeen);
}

bool CTovikPortConfig::processWaitingPorts(bool onMonitor, bool& stopSeen)
{
    std::vector<SHORT> keptAside;
    SHORT id = 0;
    while (m_waitingPorts.popFront(id)) {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(id);
        if (!item) {
            continue;
        }
        if (!m_serialPorts.Contains(item->physicalName)) {
            keptAside.push_back(id);
            continue;
        }
        if (item->state.load() != portConfigWaitForPort) {
            continue;
        }
        if (!pauseBeforeStart(onMonitor, id)) {
            stopSeen = true;
            keptAside.push_back(id); // still waiting: the next Start finds it
            break;
        }
        // A second run holding the same id finds the start claimed, or the port running.
        StartPort(id);
    }
    for (const SHORT kept : keptAside) {
        m_waitingPorts.push(kept);
    }
    return !keptAside.empty();
}

bool CTovikPortConfig::pauseBeforeStart(bool onMonitor, SHORT portId)
{
    if (m_beforePause) {
        m_beforePause(portId);
    }
    if (onMonitor) {
        // The stop event is auto-reset: seen here, it ends the monitor at once.
        if (WaitForSingleObject(m_stopEvent.get(), m_startPauseMs.load()) == WAIT_OBJECT_0) {
            return false;
        }
    } else {
        Sleep(m_startPauseMs.load());
    }
    return !m_stopping.load();
}

void CTovikPortConfig::OnDeviceArrival(const Rc::Pointer<App::Event>&)
{
    OnDeviceChange();
}

void CTovikPortConfig::OnDeviceRemoval(const Rc::Pointer<App::Event>&)
{
    OnDeviceChange();
}

void CTovikPortConfig::OnDeviceChange()
{
    // Nothing may leave a handler: an exception would end the publisher's dispatch.
    guardedComCall([&] {
        m_serialPorts.Load(m_serialCommKey.get());
        // A running serial port whose device went or came back: its state as told changed.
        std::vector<std::pair<SHORT, Rc::Pointer<ItemPortConfig>>> running;
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            for (const auto& [id, item] : m_ports) {
                if (item->socket == -1 && item->state.load() == portConfigRunning) {
                    running.emplace_back(id, item);
                }
            }
        }
        for (const auto& [id, item] : running) {
            const bool gone = !devicePresent(*item);
            if (item->deviceGone.exchange(gone) != gone) {
                requestEvent(serverEventUpdatePortStatus, id);
            }
        }
        if (m_monitorActive.load() && !m_stopping.load()) {
            ProcessWaitingPorts();
        }
        return S_OK;
    });
}
