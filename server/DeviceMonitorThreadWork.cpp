/*
 * Finds serial ports whose device description matches a driver pattern and adds them to the port
 * configuration. The constructor binds the device library, subscribes to arrivals and compiles the
 * patterns, so both paths find them ready. One path is the single scan made by run; the other is
 * onDeviceInsert, called for a published arrival. Both take descriptions from getPortList and test
 * them with matchesDriverPattern. They share the set of handled ports, which is read and changed
 * only under its lock.
 */
#include "DeviceMonitorThreadWork.h"
#include "EventsLog.h"

#include "MessageHandler.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPortConfig.h"

#include "App/Property.h"
#include "App/PropertyManager.h"
#include "Lang/Exception.h"
#include "System/FileSystem.h"
#include "System/Path.h"
#include "com/Apartment.h"
#include "com/Bstr.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <boost/regex.hpp>

#include <cstdio>
#include <locale>
#include <optional>
#include <stdexcept>

namespace Zelk::Server {
namespace {

constexpr int32_t stringUtf16Type = 14;
// The longest value name of a rate, and the most of a description that is logged.
constexpr size_t longestValueName = 259;
// Counted in UTF-16 units, before the conversion to the ANSI code page; longestValueName is
// compared with the length after it.
constexpr size_t longestLoggedText = 1023;
constexpr DWORD fastRate = 115200;
constexpr DWORD slowRate = 38400;

// Text as the log and the registry's value names take it: the ANSI code page, '?' for what it
// lacks.
std::string narrowText(const std::u16string& text)
{
    return platform::toAnsi(text);
}

// The one place where UTF-16 becomes wchar_t text: Boost.Regex's wide expressions, one code unit
// per wchar_t.
std::wstring regexText(const std::u16string& text)
{
    // Copies unit by unit without decoding, so a surrogate pair stays two elements even where
    // wchar_t is wider, and a dot in a pattern matches one half of it.
    return std::wstring(text.begin(), text.end());
}

// The friendly name given to a port added here: "COM5" becomes "COM5 (Auto add)".
std::u16string autoAddLabel(const std::u16string& name)
{
    return name + u" (Auto add)";
}

// A DWORD value of an open key; nothing when it is missing or of another type or size.
std::optional<DWORD> dwordValue(HKEY root, const char* keyPath, const std::string& valueName)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Owns the key from here on, so each return below closes it.
    const platform::UniqueRegKey key(opened);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // The type is checked as well as the size: a four-byte REG_BINARY value would fit the buffer
    // but is refused. Data longer than four bytes already fails in the query with ERROR_MORE_DATA.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Needs "Brevanta" and, somewhere after it, "Diag" or "Tamrivex": "Brevanta USB Diag Port"
// matches, "Diag Brevanta" does not. Text before or after is allowed, as the search is not
// anchored.
const std::u16string DeviceMonitorThreadWork::defaultDriverPattern = u"Brevanta{1,1}(.)*(Diag|Tamrivex){1,1}(.)*";

// Each pattern compiled, or none when it does not compile.
struct DeviceMonitorThreadWork::Patterns {
    // Holds one entry per pattern at the same index as in m_driverPatterns; an empty optional
    // keeps the place of a pattern that failed.
    std::vector<std::optional<boost::wregex>> expressions;
};

DeviceMonitorThreadWork::DeviceMonitorThreadWork() : m_compiled(std::make_unique<Patterns>())
{
    // A failed load does not stop the construction: unbound exports give null lists, which
    // getPortList turns into an empty one.
    m_devMgmt.load();
    eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(this, &DeviceMonitorThreadWork::onDeviceInsert);
    try {
        loadDriverPatterns();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the subscription
        // must be withdrawn here, or the publisher would keep a pointer to a dead object.
        unsubscribe();
        throw;
    }
}

DeviceMonitorThreadWork::~DeviceMonitorThreadWork()
{
    unsubscribe();
}

void DeviceMonitorThreadWork::unsubscribe()
{
    eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(this, &DeviceMonitorThreadWork::onDeviceInsert);
}

void DeviceMonitorThreadWork::keepAliveWhileRunning(const Mem::SharedPointer<DeviceMonitorThreadWork>& self)
{
    // The object now holds a reference to itself, and only run or a call with null ends that
    // cycle.
    m_keepAlive = self;
}

void DeviceMonitorThreadWork::loadDriverPatterns()
{
    System::Path path =
        System::FileSystem::instance().getAllUsersAppDataDirectory() + "Brevanta" + "ZELK" + "DriverData";
    path.setExtension(System::Path(".config"));
    // The file's own name, as the system writes it, in what the server says: the property file's
    // texts name it only in the exception's message, and promise a return to defaults that never
    // comes.
    const platform::NativePath native = platform::toNative(platform::fromUtf8(path.toString()));
    const std::string file = native ? native.path : std::string(path.toString());
    const std::string folder = file.substr(0, file.find_last_of('/'));
    // A missing file is written first and then read back below like one that was there, so both
    // cases take the same path.
    if (!System::FileSystem::instance().exists(path)) {
        try {
            App::PropertyManager created("DriverData", path);
            // The pattern is its value; its default value stays empty.
            created.getRoot()
                ->createChild("Property1", stringUtf16Type, Lang::Variant(u""), true, false)
                ->setValue(Lang::Variant(defaultDriverPattern.c_str()));
            created.save();
        } catch (const std::exception&) {
            throw Lang::Exception("the phone-pattern file " + file +
                                  " cannot be written; phones are not detected "
                                  "until its folder " +
                                  folder + " exists and may be written (mkdir -p \"" + folder + "\" makes it)");
        }
    }
    App::PropertyManager manager("DriverData", path);
    try {
        manager.load();
    } catch (const std::exception&) {
        throw Lang::Exception("the phone-pattern file " + file +
                              " cannot be read (it is not a valid property file); phones are not detected "
                              "until it is mended, or removed so that the next start writes the default");
    }
    for (const Rc::Pointer<App::Property>& child : manager.getRoot()->getProperties()) {
        m_driverPatterns.push_back(child->getValue().toWString());
    }
    // A valid file whose root has no children still yields one pattern, which keeps the list from
    // being empty.
    if (m_driverPatterns.empty()) {
        m_driverPatterns.push_back(defaultDriverPattern);
    }
    for (const std::u16string& pattern : m_driverPatterns) {
        // The reference points into the vector and is good only until the next emplace_back, thus
        // for this one pass.
        std::optional<boost::wregex>& compiled = m_compiled->expressions.emplace_back(std::in_place);
        try {
            // The locale must be set before assign, because imbue discards an expression already
            // compiled. The classic locale keeps the case folding independent of the process's
            // global locale.
            compiled->imbue(std::locale::classic());
            compiled->assign(regexText(pattern), boost::regex::perl | boost::regex::icase);
        } catch (const std::runtime_error&) { // boost::regex_error: it never matches
            compiled.reset();
        }
    }
}

void DeviceMonitorThreadWork::run()
{
    // Released as the thread ends: the object may go with it.
    const Mem::SharedPointer<DeviceMonitorThreadWork> keepAlive = std::move(m_keepAlive);
    // S_FALSE, for a thread already initialised, also counts as success and needs its own
    // CoUninitialize; a failure such as RPC_E_CHANGED_MODE must not be balanced by one.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        updatePortList();
    } catch (...) {
        if (SUCCEEDED(initialised)) {
            CoUninitialize();
        }
        throw; // kept by the thread
    }
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
}

std::unique_ptr<std::vector<CPortDescription>> DeviceMonitorThreadWork::getPortList()
{
    // Kind 8 is asked only when kind 4 gives null or an empty list; the two lists are never
    // merged.
    std::unique_ptr<std::vector<CPortDescription>> ports = m_devMgmt.getPortListCom(4);
    if (!ports || ports->empty()) {
        ports = m_devMgmt.getPortListCom(8);
    }
    if (!ports || ports->empty()) {
        logServerLine("no devices found");
        return std::make_unique<std::vector<CPortDescription>>();
    }
    return ports;
}

bool DeviceMonitorThreadWork::matchesDriverPattern(const std::u16string& description)
{
    // Only the logged text is cut; the patterns are run over the whole description.
    logServerLine(narrowText(description.substr(0, longestLoggedText)));
    const std::wstring text = regexText(description);
    for (const std::optional<boost::wregex>& expression : m_compiled->expressions) {
        if (!expression) {
            continue;
        }
        try {
            if (boost::regex_search(text, *expression)) {
                return true;
            }
        } catch (const std::runtime_error&) {
            // Too complex to run: no match for this pattern.
        }
    }
    return false;
}

// Works through the list in the library's order. A port name listed twice is added at its first
// matching record, and a second matching record finds it handled and only reports it present.
void DeviceMonitorThreadWork::updatePortList()
{
    logServerLine("DeviceMonitorThreadWork::updatePortList");
    const std::unique_ptr<std::vector<CPortDescription>> ports = getPortList();
    for (const CPortDescription& port : *ports) {
        if (isStopRequested()) {
            return;
        }
        // The switch is read again for each port, so a change during the scan takes effect at the
        // next record. When it is off, the description is neither logged nor searched.
        if (!AutoPortAddition.load() || !matchesDriverPattern(port.description)) {
            logServerLine("device skipped");
            continue;
        }
        logServerLine("valid driver found");
        // Holds the reference that keeps the object behind the plain config pointer alive for this
        // pass.
        Com::Ref<ITovikPortConfig> keepAlive;
        CTovikPortConfig* config = serverModule.GetPortConfigObject(keepAlive);
        if (isHandled(port.portName)) {
            if (config) {
                config->NotifyPortPresent(port.portName);
            }
            continue;
        }
        logServerLine("deviceStart() skipped for this port");
        // With no registry value, a record whose fast is 0 gets 38400 and one whose fast is 1 gets
        // 115200; a registry value replaces either.
        const DWORD rate = readBaudRate(port.portName, rateKeyPath, ratePrefix, port.fast != 0 ? fastRate : slowRate);
        // Marked before the port is added, whereas onDeviceInsert marks a port only once Enable
        // has succeeded.
        setHandled(port.portName);
        logServerLine("Auto Add " + narrowText(port.portName));
        if (config) {
            SHORT id = -1;
            const CComBSTR name(port.portName);
            config->AddByServer(name, CComBSTR(autoAddLabel(port.portName)), static_cast<LONG>(rate), &id, true);
            config->Enable(id);
        }
    }
}

void DeviceMonitorThreadWork::onDeviceInsert(const Rc::Pointer<App::Event>& event)
{
    const auto* arrival = dynamic_cast<const MessageHandler::DeviceArrivalEvent*>(event.get());
    if (!arrival) {
        return;
    }
    const std::u16string name = arrival->getDeviceName();
    logServerLine("DeviceMonitorThreadWork::onDeviceInsert");
    logServerLine(narrowText(name));
    Com::Ref<ITovikPortConfig> keepAlive;
    CTovikPortConfig* config = serverModule.GetPortConfigObject(keepAlive);
    if (!config) {
        return;
    }
    const CComBSTR bstrName(name);
    SHORT configured = 0;
    // Asked before the automatic-addition switch, so a configured port is reported present even
    // when the switch is off.
    if (SUCCEEDED(config->GetPortIdByPortName(bstrName, &configured))) {
        config->NotifyPortPresent(name);
        return;
    }
    if (!AutoPortAddition.load()) {
        return;
    }
    // The arrival carries only the port's name; the description to match has to be looked up in
    // the library's list.
    const std::unique_ptr<std::vector<CPortDescription>> ports = getPortList();
    for (const CPortDescription& port : *ports) {
        if (port.portName != name) {
            continue;
        }
        // The first record with this exact name decides: if its description does not match, later
        // records are not tried.
        if (!matchesDriverPattern(port.description)) {
            return;
        }
        SHORT id = -1;
        if (FAILED(config->AddByServer(bstrName, CComBSTR(autoAddLabel(name)), fastRate, &id, true))) {
            logServerLine("AddByServer() failed");
            return;
        }
        if (SUCCEEDED(config->Enable(id))) {
            setHandled(name);
        } else {
            logServerLine("Enable() failed");
        }
        return;
    }
}

DWORD DeviceMonitorThreadWork::readBaudRate(const std::u16string& portName, const char* keyPath, const char* prefix,
                                            DWORD rate)
{
    // For "COM5" and the prefix "baud_rate" the value name is "baud_rate_COM5".
    const std::string valueName = std::string(prefix) + "_" + narrowText(portName);
    if (valueName.size() > longestValueName) {
        return rate;
    }
    return readRegistryDword(keyPath, valueName, rate);
}

// The user's value is read last so that it overwrites the machine's: 57600 in HKLM and 9600 in
// HKCU give 9600, and 57600 alone gives 57600. A stored 0 counts as a value and is returned.
DWORD DeviceMonitorThreadWork::readRegistryDword(const char* keyPath, const std::string& valueName, DWORD value)
{
    if (const std::optional<DWORD> machine = dwordValue(HKEY_LOCAL_MACHINE, keyPath, valueName)) {
        value = *machine;
    }
    if (const std::optional<DWORD> user = dwordValue(HKEY_CURRENT_USER, keyPath, valueName)) {
        value = *user;
    }
    return value;
}

bool DeviceMonitorThreadWork::isHandled(const std::u16string& name) const
{
    platform::LockGuard guard(m_handledLock);
    return m_handledPorts.count(name) != 0;
}

void DeviceMonitorThreadWork::setHandled(const std::u16string& name)
{
    platform::LockGuard guard(m_handledLock);
    // Inserting a name already in the set changes nothing, so the scan and an arrival may both
    // mark the same port.
    m_handledPorts.insert(name);
}

std::vector<std::u16string> DeviceMonitorThreadWork::handledPorts() const
{
    platform::LockGuard guard(m_handledLock);
    // Copied under the lock, so the caller can walk the result without it. The order is by code
    // unit: "COM10" comes before "COM2".
    return std::vector<std::u16string>(m_handledPorts.begin(), m_handledPorts.end());
}

} // namespace Zelk::Server
