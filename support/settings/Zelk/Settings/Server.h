// The server's settings: the two switches of automatic behaviour, the paths of the client
// tools, the configured, disabled and labelled ports, and the parameters of the TCP diagnostic
// server. They last across runs and are shared by every process of one state root.
//
// Every function forwards to the process-wide implementation (Zelk/Settings/Implementation.h),
// which is the registry's (Zelk/Settings/RegistrySettings.h) unless a test replaced it. Each
// call is quick and safe from any thread. A failure to read or write the settings throws a
// Win32::Exception (a Lang::Exception) carrying the error code; a value that was never written
// is not a failure and reads as its default:
//   - both switches true;
//   - no ports, no disabled ports, no labels (the label of a port is empty);
//   - the TCP server parameters (false, 0, 0, 0);
//   - the tool paths empty, except the configuration program's, which is the program
//     "ZelkConfigApp" beside this process's own program while that file exists.
//
// Names and labels are Windows-1252 text, kept byte for byte: "com1" and "COM1" are two names.
// A list holds a name once, in the order in which it was first added.
#pragma once

#include "Zelk/Settings/Implementation.h"

#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Path.h"

#include <cstdint>

namespace Zelk::Settings {

class Server {
public:
    // Callers ask for it before each call; the answer is the same object for the whole process.
    static Server* getInstance();

    // Checks that the settings can be reached (they are created on the first write).
    static void initializeSettings();

    static bool getAutoPortAdd();
    static bool getAutoServerShutdown();
    static void setAutoPortAdd(bool on);
    static void setAutoServerShutdown(bool on);

    // The paths of the client tools (empty when none is set).
    static System::Path getOstrelPath();
    static System::Path getZelkConfigurationPath();
    static System::Path getKessoryPath();
    static System::Path getAlmirePath();
    static System::Path getTamselPath();
    static System::Path getYorritPath();

    // Replaces the list's content with the port names followed by every disabled name that is
    // not among them.
    static void getConfiguredPortList(NameList& names);
    // Whether the name is among the disabled ports; property is not used (callers pass null).
    static bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>& property);
    // The label stored for the port, or empty text.
    static Lang::String getPortlabelByPortName(const Lang::String& name);
    // Stores the port's label; an empty label removes it.
    static void savePortlabelByPortName(const Lang::String& name, const Lang::String& label);
    // Add the name at the end of its list unless it is there already.
    static void addToPortNames(const Lang::String& name);
    static void addToDisabledPorts(const Lang::String& name);
    // Remove the name from its list (nothing when it is not there). A label stays.
    static void deleteFromPortNames(const Lang::String& name);
    static void deleteFromDisabledPorts(const Lang::String& name);
    // Replaces the list's content: type 0 (all ports) the list of getConfiguredPortList, type 1
    // (disabled ports) the disabled names, any other type nothing.
    static void getPortNames(int32_t type, NameList& names);

    // The TCP diagnostic server: whether it runs, its port, its IPv4 address (first octet in
    // bits 24-31, 0 for any address) and the port naming mode. The getter fills its arguments
    // only when it succeeds.
    static void setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode);
    static void getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode);

private:
    Server() = default;
};

} // namespace Zelk::Settings
