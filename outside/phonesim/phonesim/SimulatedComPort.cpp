#include "phonesim/SimulatedComPort.h"

#include "win32/Root.h"

namespace Zelk::Outside {

SimulatedComPort::SimulatedComPort(std::string comName, SimulatedPhone::Identity identity, std::string description,
                                   bool fast)
    : m_root(platform::stateRoot()), m_comName(std::move(comName)), m_description(std::move(description)),
      m_fast(fast), m_phone(identity)
{
    plugInAgain();
}

SimulatedComPort::~SimulatedComPort()
{
    unplug();
    unlinkComPort(m_root, m_comName);
}

void SimulatedComPort::unplug()
{
    m_phone.hangUp();
    m_pty.close();
}

void SimulatedComPort::plugInAgain()
{
    unplug();
    m_pty = PseudoTerminal::open();
    linkComPort(m_root, m_comName, m_pty.slavePath, m_description, m_fast);
    m_phone.serve(m_pty.master);
    m_pty.master = -1; // the phone's now; hangUp closes it
}

void SimulatedComPort::reenumerateAs(std::string comName)
{
    unplug();
    unlinkComPort(m_root, m_comName);
    m_comName = std::move(comName);
    plugInAgain();
}

} // namespace Zelk::Outside
