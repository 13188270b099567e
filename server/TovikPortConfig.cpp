// CTovikPortConfig: its life, the port table (the items, the endpoint map of TCP ports) and the
// settings that keep it (TovikPortConfig.h says what each method does).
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

using Settings = Zelk::Settings::Server;

using CEnumHandles = CComObject<CComEnum<IEnumTovikHandles, &IID_IEnumTovikHandles, SHORT, Com::CopyValue<SHORT>>>;
using CEnumNames = CComObject<CComEnum<IEnumTovikNames, &IID_IEnumTovikNames, BSTR, Com::CopyBstr>>;

// The settings' form of a name or label: Windows-1252 text (null is empty).
Lang::String settingsText(BSTR text)
{
    // Settings keep names as narrow text, so the name lists and the disabled list must be asked
    // with this form, not with the BSTR itself.
    return Xtl::narrow(textOf(text));
}

// A name as the thread's ANSI code page holds it: characters Windows-1252 lacks become '?'.
std::u16string ansiForm(BSTR text)
{
    // The round trip makes two names equal when they differ only in characters the code page
    // cannot hold, because each such character comes back as the same '?'.
    return platform::fromAnsi(platform::toAnsi(textOf(text)));
}

// Add, Remove, Enable, Disable, SetPortLabel and AddByServer answer E_FAIL without a persistence
// object. The registry persistence satisfies this too, although it stores nothing itself: only the
// existence of the object counts.
bool persistenceExists()
{
    return GetPersistence() != nullptr;
}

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

// CTovikPortConfig: life

CTovikPortConfig::CTovikPortConfig()
{
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(this, &CTovikPortConfig::OnDeviceArrival);
    eventPublisher.subscribe<MessageHandler::DeviceRemovalEvent>(this, &CTovikPortConfig::OnDeviceRemoval);
}

CTovikPortConfig::~CTovikPortConfig()
{
    // Unsubscribing comes before the tables are emptied, so that a device event published later no
    // longer leads to this object.
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(this, &CTovikPortConfig::OnDeviceArrival);
    eventPublisher.unsubscribe<MessageHandler::DeviceRemovalEvent>(this, &CTovikPortConfig::OnDeviceRemoval);
    m_endpoints.clear();
    m_phones.clear();
    m_ports.clear();
}

HRESULT CTovikPortConfig::FinalConstruct()
{
    TraceMessage("    FinalConstruct ServerListPortConfigs");
    // These events are auto-reset and start unsignalled: one SetEvent lets one wait through, and
    // the event then clears itself.
    m_stopEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_wakeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HKEY serialCommKey = nullptr;
    // SERIALCOMM is where Windows lists the serial ports it currently has. A failed open does not
    // fail the construction; the flag stays false and ports are then treated as present (see
    // devicePresent).
    m_serialCommKeyOpen = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                                        &serialCommKey) == ERROR_SUCCESS;
    m_serialCommKey.reset(m_serialCommKeyOpen ? serialCommKey : nullptr);
    // The lock and the wake event must exist before the cookie thread starts, because that thread
    // uses them; FinalRelease goes the opposite way.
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

// No snapshot is ever handed out: a null pointer gives E_POINTER, anything else E_NOTIMPL, and the
// caller's pointer is not written.
HRESULT CTovikPortConfig::GetThreadSnapshot(IUnknown** pUnkSnapshot)
{
    return pUnkSnapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

// Helpers

void CTovikPortConfig::requestEvent(enServerEvent event, SHORT portId, SHORT data)
{
    // The counted reference keeps the server alive during the call. With no server set, or one
    // without the internal interface, the event is dropped silently. The callers here have
    // released m_portMapLock by this point; keep it so, since the request goes into another
    // object.
    const Com::Ref<ITovikServer> server = serverModule.GetServerInterface();
    Com::Ref<ITovikServerInternal> internal;
    if (server && SUCCEEDED(server->QueryInterface(&internal))) {
        internal->RequestEvent(event, portId, data);
    }
}

bool CTovikPortConfig::devicePresent(const ItemPortConfig& item) const
{
    // With the key closed, absence cannot be established, so the answer is true and a port is not
    // made to wait for a device that may well be there.
    return !m_serialCommKeyOpen || m_serialPorts.Contains(item.physicalName);
}

enPortConfigStatus CTovikPortConfig::reportedState(const ItemPortConfig& item) const
{
    const enPortConfigStatus state = item.state.load();
    // Only the answer changes, not the stored state. A running port whose device is gone is
    // reported as portConfigWaitForPort, while Remove and Disable still read portConfigRunning and
    // go through StopPort.
    return state == portConfigRunning && item.deviceGone.load() ? portConfigWaitForPort : state;
}

// Answers 0 for "no such port", which works because Add and AddByServer refuse ids of 0 or below.
// Add calls this while already holding m_portMapLock, so the lock has to let its owner enter
// again.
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

// Runs `lookup` on the port's item while the table is locked, so the item can neither be erased
// nor have its label replaced meanwhile. Keep lookups short, and do not stop ports or request
// events from one. An unknown id gives E_FAIL.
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
            // The comparison ignores case: with "COM3" configured, adding "com3" is refused, and
            // the reason is left as COM error information.
            if (findByNameNoCase(bstrPortName) != 0) {
                const std::u16string why =
                    std::u16string(textOf(bstrPortName)) + u": a port of this name is configured already";
                return AtlReportError(CLSID_TovikPortConfig, why.c_str(), IID_ITovikPortConfig, E_FAIL);
            }
            id = NextPortId();
            item->portId = id;
            *PortId = id;
            // NextPortId answers 0 when its whole range is in use. The caller's id has been
            // written by then, so it reads 0 beside the E_FAIL.
            if (id <= 0) {
                return E_FAIL;
            }
            if (!m_ports.emplace(id, item).second) {
                return E_FAIL; // the id counter came round to a configured port
            }
        }
        // The item already carries the label; this call adds the saving to the settings and the
        // status event. Its result does not decide whether the port is added.
        SetPortLabel(id, bstrLabel);
        const HRESULT started = StartPort(id);
        if (FAILED(started)) {
            // RemovePortItem is enough here, without the event ErasePort would send, because the
            // list change for this port has not been announced yet.
            RemovePortItem(id);
            return started;
        }
        Settings::addToPortNames(settingsText(bstrPortName));
        requestEvent(serverEventUpdateListPortConfigs, id);
        const Com::Ref<ITovikServer> server = serverModule.GetServerInterface();
        Com::Ref<ITovikServerInternal> internal;
        if (server && SUCCEEDED(server->QueryInterface(&internal))) {
            // The second request carries the port's name beside its id, which the plain event
            // above has no room for.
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
        // The ids are copied under the lock and the enumerator is built after it is released, so
        // the caller walks a snapshot: ports added or removed later do not show in it.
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
        // The names come from the settings, not from the port table, so they need not match the
        // ports that GetPortIds lists.
        Zelk::Settings::NameList names;
        Settings::getPortNames(static_cast<int32_t>(state), names);
        std::vector<CComBSTR> held;
        held.reserve(names.size());
        for (const Lang::String& name : names) {
            held.emplace_back(platform::fromAnsi(name));
        }
        // `texts` only borrows the string pointers that `held` owns, so `held` must be complete
        // before they are collected and must live until the enumerator has been made.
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
    // The port id is ignored: every id, even an unknown one, gets the same serial port ProgId.
    return AnswerComponentName(serialPortProgId, pClassName);
}

HRESULT CTovikPortConfig::GetPortLabel(SHORT PortId, BSTR* pLabel)
{
    if (pLabel == nullptr) {
        return E_POINTER;
    }
    // The string is copied inside the lookup because SetPortLabel may replace the item's label as
    // soon as the lock is free.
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
        // The counted pointer keeps the item usable through the stop and after ErasePort has taken
        // it out of the table.
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(PortId);
        if (!item || !persistenceExists()) {
            return E_FAIL;
        }
        // Automatically added ports are not written to these settings lists, so there is nothing
        // to delete for them. For others both lists are cleared, since a disabled port may stand
        // in each.
        if (!item->autoAdded) {
            const Lang::String name = settingsText(item->physicalName);
            Settings::deleteFromPortNames(name);
            Settings::deleteFromDisabledPorts(name);
        }
        const enPortConfigStatus state = item->state.load();
        if (state == portConfigWaitForPort) {
            // Taken off the waiting list first, so that no id remains there for a port that is
            // about to leave the table.
            m_waitingPorts.remove(PortId);
            return ErasePort(PortId);
        }
        if (state == portConfigRunning) {
            // The pending state is stored and announced before the stop, so get_status shows it
            // while the stop runs. If the stop fails, the port stays in the table and the caller
            // gets the failure.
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
            // Nothing is started for a TCP port: its components were kept while it was disabled,
            // so changing the state is enough.
            item->state.store(portConfigRunning);
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            return S_OK;
        }
        if (m_serialCommKeyOpen && !m_serialPorts.Contains(item->physicalName)) {
            // The state is stored before the id is queued and the wake event set, so whoever takes
            // the id from the list already finds portConfigWaitForPort.
            item->state.store(portConfigWaitForPort);
            requestEvent(serverEventUpdateListPortConfigs, PortId);
            m_waitingPorts.push(PortId);
            SetEvent(m_wakeEvent.get());
            return S_OK;
        }
        enPortConfigStatus disabled = portConfigDisabled;
        // Only a disabled port is moved to stopped; a port in another state keeps it, even if
        // another thread changed it since the check above.
        item->state.compare_exchange_strong(disabled, portConfigStopped);
        StartPort(PortId);
        requestEvent(serverEventUpdateListPortConfigs, PortId);
        // Success is judged by the state the port ended in, not by what StartPort answered.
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
        // Disabling twice is harmless: the second call answers S_OK without touching the settings
        // or sending an event.
        if (state == portConfigPendingDisable || state == portConfigDisabled) {
            return S_OK;
        }
        if (!persistenceExists()) {
            return E_FAIL;
        }
        if (!item->autoAdded) {
            // The name is only added to the disabled list and stays among the port names;
            // AddByServer consults that list when it creates the item again.
            Settings::addToDisabledPorts(settingsText(item->physicalName));
        }
        // A socket of -1 marks a port that is not a TCP port.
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
    // Changes the item in memory only: unlike SetPortLabel, it saves nothing and requests no
    // event.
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
            // The copy is made before the save because allocating it can fail; the move after the
            // save cannot, so the saved and the held label stay in step.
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

HRESULT CTovikPortConfig::get_Count(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    // NextPortId gives ids from 10000 to 32767, at most 22768 ports, so a count of such ports fits
    // a SHORT.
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

// Internal operations

HRESULT CTovikPortConfig::AddByServer(BSTR name, BSTR label, LONG rate, SHORT* id, bool autoAdded)
{
    if (id == nullptr) {
        return E_POINTER;
    }
    // Stays 0 unless a port was really inserted, which is how the code after the guarded call
    // knows whether to send the list event.
    SHORT newId = 0;
    const HRESULT hr = guardedComCall([&] {
        if (!persistenceExists()) {
            return E_FAIL;
        }
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        for (const auto& entry : m_ports) {
            // This comparison respects case, unlike the one in Add. A name already present answers
            // S_OK with `*id` left untouched and no event.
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
        // The new item is only entered, not started; a name on the disabled list begins as
        // portConfigDisabled.
        if (Settings::isPresentInDisabledPorts(settingsName, nullptr)) {
            item->state.store(portConfigDisabled);
        }
        // A null or empty label falls back to the one saved for this port name.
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

Rc::Pointer<ItemPortConfig> CTovikPortConfig::FindPortItem(SHORT portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    const auto found = m_ports.find(portId);
    // The caller receives a counted reference, so the item outlives the lock and even its removal
    // from the table. Null means the id is unknown.
    return found == m_ports.end() ? nullptr : found->second;
}

bool CTovikPortConfig::RemovePortItem(SHORT portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    // Touches only the port table; the endpoint entry stays and no event goes out, which is what
    // separates it from ErasePort.
    return m_ports.erase(portId) != 0;
}

HRESULT CTovikPortConfig::StorePortItem(const Rc::Pointer<ItemPortConfig>& item, SHORT portId)
{
    return guardedComCall([&] {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        // An id already in the table is not overwritten: the old item stays and the answer is
        // E_FAIL.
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
    // False means the key is already known, and its first port id is kept.
    return m_endpoints.emplace(namingKey, portId).second;
}

bool CTovikPortConfig::FindPortByEndpoint(uint64_t namingKey, SHORT* portId)
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    const auto found = m_endpoints.find(namingKey);
    if (found == m_endpoints.end()) {
        return false;
    }
    // A null `portId` is allowed, for a caller that only asks whether the endpoint is known.
    if (portId != nullptr) {
        *portId = found->second;
    }
    return true;
}

std::vector<SHORT> CTovikPortConfig::RemoveAllTcpPorts()
{
    std::vector<SHORT> erased;
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    // The endpoint map decides which ports count as TCP. With endpoints for 10000 and 10001, where
    // 10001 has already left the table, only 10000 is answered, yet both endpoints go. Nothing is
    // stopped or announced here; the caller gets the ids.
    for (const auto& [key, portId] : m_endpoints) {
        if (m_ports.erase(portId) != 0) {
            erased.push_back(portId);
        }
    }
    m_endpoints.clear();
    return erased;
}

void CTovikPortConfig::TracePortStates()
{
    CriticalSectionWrapper::Hold hold(m_portMapLock);
    for (const auto& [portId, item] : m_ports) {
        // Traces the stored state, so a running port whose device is gone appears as
        // portConfigRunning here, though get_status reports it as waiting.
        TraceMessage("    PortId %d: %s", portId, ItemPortConfig::stateName(item->state.load()));
    }
}
