// The one process-wide implementation that the static functions of Zelk::Settings::Server and
// Zelk::Settings::ConfigApp forward to, and the way a test puts a stand-in in its place.
//
// The process starts with the registry's implementation (Zelk/Settings/RegistrySettings.h). A
// test that wants to see or script the calls derives from Implementation and installs it for
// a scope:
//
//     struct Recorder : Zelk::Settings::Implementation { ... every function records ... };
//     Recorder recorder;
//     Zelk::Settings::ScopedImplementation use(recorder);
//     ... code that calls Zelk::Settings::Server::... ...
//
// The functions are the static functions of Server, one for one, and carry their contracts
// (Zelk/Settings/Server.h). getInstance is here too, so that a stand-in sees when it is asked.
#pragma once

#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Path.h"

#include <cstdint>
#include <list>

namespace App {
class Property;
}

namespace Zelk::Settings {

// A list of port names (Windows-1252 text, compared byte for byte).
using NameList = std::list<Lang::String>;

class Implementation {
public:
    virtual ~Implementation() = default;

    virtual void getInstance() = 0;
    virtual void initializeSettings() = 0;

    virtual bool getAutoPortAdd() = 0;
    virtual bool getAutoServerShutdown() = 0;
    virtual void setAutoPortAdd(bool on) = 0;
    virtual void setAutoServerShutdown(bool on) = 0;

    virtual System::Path getOstrelPath() = 0;
    virtual System::Path getZelkConfigurationPath() = 0;
    virtual System::Path getKessoryPath() = 0;
    virtual System::Path getAlmirePath() = 0;
    virtual System::Path getTamselPath() = 0;
    virtual System::Path getYorritPath() = 0;

    virtual void getConfiguredPortList(NameList& names) = 0;
    virtual bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>& property) = 0;
    virtual Lang::String getPortlabelByPortName(const Lang::String& name) = 0;
    virtual void savePortlabelByPortName(const Lang::String& name, const Lang::String& label) = 0;
    virtual void addToPortNames(const Lang::String& name) = 0;
    virtual void addToDisabledPorts(const Lang::String& name) = 0;
    virtual void deleteFromPortNames(const Lang::String& name) = 0;
    virtual void deleteFromDisabledPorts(const Lang::String& name) = 0;
    virtual void getPortNames(int32_t type, NameList& names) = 0;

    virtual void setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode) = 0;
    virtual void getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode) = 0;
};

// The implementation the static functions use now.
Implementation& implementation();

// Puts `next` in place of the process's implementation and answers the one it replaced; null
// puts the registry's back. `next` must outlive its use. Safe from any thread, but a call
// already running finishes on the implementation it started on.
Implementation* setImplementation(Implementation* next);

// Installs a stand-in for a scope and puts back what was there before.
class ScopedImplementation {
public:
    explicit ScopedImplementation(Implementation& standIn) : previous(setImplementation(&standIn)) {}
    ~ScopedImplementation() { setImplementation(previous); }
    ScopedImplementation(const ScopedImplementation&) = delete;
    ScopedImplementation& operator=(const ScopedImplementation&) = delete;

private:
    Implementation* previous;
};

} // namespace Zelk::Settings
