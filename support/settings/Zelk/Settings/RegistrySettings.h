// The settings kept in the registry, under HKEY_LOCAL_MACHINE "SOFTWARE\Brevanta\ZELK\Settings":
//
//   AutoPortAdd, AutoServerShutdown      REG_DWORD   the switches (0 off, anything else on)
//   PortNames, DisabledPorts             REG_BINARY  name lists
//   PortLabels                           REG_BINARY  name, label, name, label, ...
//   TcpIpServer\Enabled                  REG_DWORD   0 or 1
//   TcpIpServer\Port, Address, NamingMode REG_QWORD
//   Tools\<tool>                          REG_SZ      a tool's path, the value named as the tool:
//       "Ostrel", "ZELK Configuration", "Kessory", "Almire", "Tamsel", "Yorrit"
//
// A name list is its texts one after the other, each as its byte count (32 bits, little
// endian) followed by its bytes, so every Windows-1252 text keeps its bytes, an empty one and
// one holding NUL included. The keys are created by the first write; reading never writes.
//
// Each call takes the component's lock and runs as one registry transaction, so several
// threads and processes change the lists at once without losing a change, and a reader sees
// each call's change whole or not at all. A value of an unexpected type or a list that does
// not decode answers ERROR_INVALID_DATA; every failure throws Win32::Exception with its code.
#pragma once

#include "Zelk/Settings/Implementation.h"

#include "win32/sync/Lock.h"

#include <optional>
#include <utility>

namespace Zelk::Settings {

class RegistrySettings : public Implementation {
public:
    static constexpr const char16_t* keyPath = u"SOFTWARE\\Brevanta\\ZELK\\Settings";
    // The two switches' values (under keyPath).
    static constexpr const char16_t* autoPortAddValue = u"AutoPortAdd";
    static constexpr const char16_t* autoServerShutdownValue = u"AutoServerShutdown";
    // The file name of the configuration program, looked for beside the program.
    static constexpr const char* configurationProgram = "ZelkConfigApp";

    // Looks for the configuration program in the folder of this process's program.
    RegistrySettings() = default;
    // Looks for it in the given folder instead.
    explicit RegistrySettings(System::Path programFolder) : programFolder(std::move(programFolder)) {}

    void getInstance() override {}
    void initializeSettings() override;

    bool getAutoPortAdd() override;
    bool getAutoServerShutdown() override;
    void setAutoPortAdd(bool on) override;
    void setAutoServerShutdown(bool on) override;

    System::Path getOstrelPath() override;
    System::Path getZelkConfigurationPath() override;
    System::Path getKessoryPath() override;
    System::Path getAlmirePath() override;
    System::Path getTamselPath() override;
    System::Path getYorritPath() override;

    void getConfiguredPortList(NameList& names) override;
    bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>& property) override;
    Lang::String getPortlabelByPortName(const Lang::String& name) override;
    void savePortlabelByPortName(const Lang::String& name, const Lang::String& label) override;
    void addToPortNames(const Lang::String& name) override;
    void addToDisabledPorts(const Lang::String& name) override;
    void deleteFromPortNames(const Lang::String& name) override;
    void deleteFromDisabledPorts(const Lang::String& name) override;
    void getPortNames(int32_t type, NameList& names) override;

    void setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode) override;
    void getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode) override;

private:
    // Runs body under the lock as one registry transaction, committed when body returns.
    template<class Body>
    auto transaction(Body&& body);

    bool readSwitch(const char16_t* name);
    void writeSwitch(const char16_t* name, bool on);
    // A tool's stored path, or nothing when none is stored.
    std::optional<System::Path> readTool(const char16_t* name);
    void addName(const char16_t* list, const Lang::String& name);
    void deleteName(const char16_t* list, const Lang::String& name);
    // The configuration program beside the program, or the empty path when it is not there.
    System::Path defaultConfigurationPath() const;

    platform::Lock lock{"the settings component's lock"};
    const std::optional<System::Path> programFolder;
};

} // namespace Zelk::Settings
