// The device monitor: it adds the serial ports of the product's phones to the port
// configuration by itself (automatic port addition). Once, on its own thread, it looks at every
// COM port the device-management library lists; afterwards at every port whose arrival the
// task window publishes (MessageHandler::DeviceArrivalEvent), on the thread that dispatches the
// publisher's events. A device is the product's when one of the driver patterns (regular
// expressions, Perl syntax, without regard to case, found anywhere) matches its description.
// A device configured already is only reported present to the port configuration.
//
// The driver patterns come from "DriverData.config" in "Brevanta\ZELK" under the all-users
// application data folder (an App::Property file whose root "DriverData" holds one child per
// pattern, in order). The monitor writes the file with the default pattern when it is missing,
// but never makes the folder: without it the construction fails and the server runs without a
// monitor. Patterns are compiled once, at load; one that does not compile never matches, and a
// search that Boost.Regex gives up as too complex counts as no match for that pattern.
//
// Every line it logs goes to the process's logger (Zelk::Client::Logger), level Info, flags
// 0x77.
//
// Threads: the scan (run) and the arrivals may overlap; the set of handled ports is kept under
// the object's lock (m_handledLock), which is never held while the port configuration is
// called. The scan checks the stop flag between records. The object stays alive while its
// thread runs (keepAliveWhileRunning), so the server may let go of it after a stop that timed
// out.
#pragma once

#include "win32/sync/Lock.h"

#include "DevMgmtProxy.h"

#include "App/Event.h"
#include "Mem/RefCount.h"
#include "Mem/SharedPointer.h"
#include "System/Threading/Thread.h"

#include "win32/Types.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Zelk::Server {

class DeviceMonitorThreadWork : public System::Threading::Thread::Work {
public:
    // "Brevanta{1,1}(.)*(Diag|Tamrivex){1,1}(.)*".
    static const std::u16string defaultDriverPattern;
    // The key of the per-port rates, in HKLM and HKCU, and the prefix of their value names.
    static constexpr const char* rateKeyPath = "SOFTWARE\\BREVANTA\\ZELK\\PARAMS\\PORT_SERVER";
    static constexpr const char* ratePrefix = "baud_rate";

    // Loads the device-management library (its result is not looked at), subscribes
    // onDeviceInsert to the device arrivals and loads the driver patterns. A pattern file that
    // cannot be written or read throws its App::PropertyManager error, after the subscription
    // was withdrawn.
    DeviceMonitorThreadWork();
    // Withdraws the subscription (a call of onDeviceInsert in progress ends first).
    ~DeviceMonitorThreadWork() override;

    // The thread's body: the multithreaded apartment, then the start-up scan once.
    void run() override;

    // The publisher's callback for a device arrival.
    void onDeviceInsert(const Rc::Pointer<App::Event>& event);

    // The start-up scan: every listed port whose description matches is added (at 115200 for a
    // fast device, else 38400, unless the registry gives a rate) and enabled; a port handled
    // before is reported present. With automatic port addition off every device is skipped.
    void updatePortList();
    // The COM ports of kind 4, else of kind 8; "no devices found" when both are empty. Never
    // null.
    std::unique_ptr<std::vector<CPortDescription>> getPortList();
    // Logs the description and answers whether a pattern matches it.
    bool matchesDriverPattern(const std::u16string& description);
    // The rate of a port: the DWORD value "<prefix>_<port>" of the key in HKLM, replaced by the
    // one in HKCU; `rate` when neither holds one, or when the value name would be longer than
    // 259 characters.
    static DWORD readBaudRate(const std::u16string& portName, const char* keyPath, const char* prefix, DWORD rate);
    // A REG_DWORD value of the key, HKCU winning over HKLM; `value` when neither holds one.
    static DWORD readRegistryDword(const char* keyPath, const std::string& valueName, DWORD value);

    // The patterns in use, in file order (never empty).
    const std::vector<std::u16string>& driverPatterns() const { return m_driverPatterns; }
    // The ports this monitor added (or, in the scan, began to add), in name order.
    std::vector<std::u16string> handledPorts() const;

    // A reference that run keeps until it returns, so that the object outlives its thread;
    // given before the thread starts (null to take it back when the start failed).
    void keepAliveWhileRunning(const Mem::SharedPointer<DeviceMonitorThreadWork>& self);

private:
    struct Patterns;

    void loadDriverPatterns();
    bool isHandled(const std::u16string& name) const;
    void setHandled(const std::u16string& name);
    void unsubscribe();

    std::vector<std::u16string> m_driverPatterns;
    std::unique_ptr<Patterns> m_compiled; // the patterns compiled, in the same order
    mutable platform::Lock m_handledLock{"m_handledLock"};
    std::set<std::u16string> m_handledPorts ZELK_GUARDED_BY(m_handledLock); // compared exactly
    CDevMgmtProxy m_devMgmt;
    Mem::SharedPointer<DeviceMonitorThreadWork> m_keepAlive;
};

} // namespace Zelk::Server
