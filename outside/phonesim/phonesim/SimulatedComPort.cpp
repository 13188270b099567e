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
    // No switch is answered once the phone has hung up, so no move starts after this join.
    m_phone.hangUp();
    if (m_mover.joinable()) {
        m_mover.join();
    }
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

void SimulatedComPort::moveWhenSwitched(std::string comName)
{
    m_phone.onSwitched([this, comName = std::move(comName)] {
        if (!m_mover.joinable()) {
            m_mover = std::thread([this, comName] { reenumerateAs(comName); });
        }
    });
}

} // namespace Zelk::Outside
