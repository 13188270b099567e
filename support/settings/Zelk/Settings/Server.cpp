/*
 * Gives callers static functions that pass straight through to the process-wide implementation.
 * The class keeps no settings of its own: each call looks the implementation up again, so two
 * calls in a row may reach different ones if it is replaced in between. Arguments are handed on
 * unchecked, and exceptions pass through to the caller.
 */
#include "Zelk/Settings/Server.h"

namespace Zelk::Settings {

Server* Server::getInstance()
{
    // Initialised once, even if several threads arrive together. The object has no data members,
    // so sharing it needs no lock.
    static Server instance;
    implementation().getInstance();
    return &instance;
}

void Server::initializeSettings()
{
    implementation().initializeSettings();
}

bool Server::getAutoPortAdd()
{
    return implementation().getAutoPortAdd();
}

bool Server::getAutoServerShutdown()
{
    return implementation().getAutoServerShutdown();
}

void Server::setAutoPortAdd(bool on)
{
    implementation().setAutoPortAdd(on);
}

void Server::setAutoServerShutdown(bool on)
{
    implementation().setAutoServerShutdown(on);
}

System::Path Server::getOstrelPath()
{
    return implementation().getOstrelPath();
}

System::Path Server::getZelkConfigurationPath()
{
    return implementation().getZelkConfigurationPath();
}

System::Path Server::getKessoryPath()
{
    return implementation().getKessoryPath();
}

System::Path Server::getAlmirePath()
{
    return implementation().getAlmirePath();
}

System::Path Server::getTamselPath()
{
    return implementation().getTamselPath();
}

System::Path Server::getYorritPath()
{
    return implementation().getYorritPath();
}

void Server::getConfiguredPortList(NameList& names)
{
    implementation().getConfiguredPortList(names);
}

bool Server::isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>& property)
{
    return implementation().isPresentInDisabledPorts(name, property);
}

Lang::String Server::getPortlabelByPortName(const Lang::String& name)
{
    return implementation().getPortlabelByPortName(name);
}

void Server::savePortlabelByPortName(const Lang::String& name, const Lang::String& label)
{
    implementation().savePortlabelByPortName(name, label);
}

void Server::addToPortNames(const Lang::String& name)
{
    implementation().addToPortNames(name);
}

void Server::addToDisabledPorts(const Lang::String& name)
{
    implementation().addToDisabledPorts(name);
}

void Server::deleteFromPortNames(const Lang::String& name)
{
    implementation().deleteFromPortNames(name);
}

void Server::deleteFromDisabledPorts(const Lang::String& name)
{
    implementation().deleteFromDisabledPorts(name);
}

// The type is not checked here; RegistrySettings empties the list for values other than 0 and 1.
void Server::getPortNames(int32_t type, NameList& names)
{
    implementation().getPortNames(type, names);
}

void Server::setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode)
{
    implementation().setTcpIpServerParameters(enabled, port, address, mode);
}

// The references go directly to the implementation. RegistrySettings assigns them after its
// transaction has committed, so they keep their old values when it throws.
void Server::getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode)
{
    implementation().getTcpIpServerParameters(enabled, port, address, mode);
}

} // namespace Zelk::Settings
