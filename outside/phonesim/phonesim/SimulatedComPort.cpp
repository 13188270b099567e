#include "phonesim/SimulatedComPort.h"

#include "win32/process/Root.h"

#include <sys/ioctl.h>

#include <chrono>
#include <thread>

namespace Zelk::Outside {

SimulatedComPort::SimulatedComPort(std::string comName, SimulatedPhone::Identity identity, std::string description,
                                   bool fast)
    : m_root(platform::stateRoot()),
      m_comName(std::move(comName)),
      m_description(std::move(description)),
      m_fast(fast),
      m_phone(identity)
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
    m_phone.serve(m_pty.master.release()); // the phone's now; hangUp closes it
}

namespace {

// A device that re-enumerates has sent its last answer before it goes, and takes a while to go:
// the port's user gets to read the answer first (a hang-up drops what the slave has not read
// yet). The answer reaches the slave's input through the terminal layer's own worker, so the
// port stays for a short while in any case, then until its input is read; bounded, for a user
// that never reads.
void waitUntilTaken(int slave)
{
    const auto start = std::chrono::steady_clock::now();
    const auto least = start + std::chrono::milliseconds(50);
    const auto most = start + std::chrono::seconds(2);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        int unread = 0;
        if (now >= most || slave < 0 || ::ioctl(slave, FIONREAD, &unread) != 0 || (unread == 0 && now >= least)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void SimulatedComPort::reenumerateAs(std::string comName)
{
    waitUntilTaken(m_pty.slaveHold.get());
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
