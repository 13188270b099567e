/*
 * Drives a tty as a packet port. PortOpen and DeviceSeenAgain both lead to open, which finds the
 * device, takes it for itself, sets the line and hands the descriptor to the channel in the base
 * class; from then on the methods reach it through withDescriptor. The put methods store their
 * settings in atomics that open reads, so a value set on a closed port waits there for the next
 * open. The DSR watch has a duplicate of the device, so Stop and PortClose end it before the
 * channel lets go.
 */
#include "TovikSerialPort.h"

#include "packet/ComponentLibrary.h"

#include "devices/SerialPorts.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/process/DebugOutput.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Zelk::Outside {

namespace {

struct RateEntry {
    LONG rate;
    speed_t speed;
};

// The rates termios has.
constexpr RateEntry rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Only exact matches count: 115200 finds its entry, 115201 gives null.
const RateEntry* findRate(LONG rate)
{
    for (const RateEntry& entry : rates) {
        if (entry.rate == rate) {
            return &entry;
        }
    }
    return nullptr;
}

// Serves flock as well as open: a lock held elsewhere fails with EWOULDBLOCK and so reads as
// access denied, the same answer as EBUSY from an exclusive tty.
HRESULT lastErrorOfOpen(int error)
{
    switch (error) {
    case EBUSY:
    case EACCES:
    case EPERM:
    case EWOULDBLOCK: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOENT:
    case ENXIO:
    case ENODEV: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    default: return E_FAIL;
    }
}

// Raw mode, the rate and the flow control; false when the descriptor is no tty.
bool applyLineSettings(int fd, LONG rate, bool flowControl)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (flowControl) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~CRTSCTS;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const RateEntry* entry = findRate(rate);
    const speed_t speed = entry != nullptr ? entry->speed : B115200;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

HRESULT CTovikSerialPort::get_Name(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = SysAllocString(u"Tovik Serial Port");
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTovikSerialPort::Stop()
{
    m_dsrWatch.stop(); // its duplicate of the device holds the lock on it
    return CPortComponent::Stop();
}

bool CTovikSerialPort::followLine(int fd, mobileDetect mode)
{
    // Polling succeeds with any descriptor, even -1. A DSR mode with -1 also falls back to probing
    // but returns false.
    if (mode == mobileDetectPoll || fd < 0) {
        m_dsrWatch.stop();
        setDetection(mobileDetectPoll, true);
        return mode == mobileDetectPoll;
    }
    bool dsr = true;
    // The callback reports later changes and dsr receives the present level, so the phone starts
    // from the real state of the line. If the watch cannot start, probing takes over with the line
    // counted as up.
    const bool followed = m_dsrWatch.start(
        fd, [this, mode](bool up) { setDetection(mode, up); }, &dsr);
    setDetection(followed ? mode : mobileDetectPoll, followed ? dsr : true);
    return followed;
}

HRESULT CTovikSerialPort::open(const std::u16string& comName)
{
    const std::optional<platform::devices::SerialPort> port = platform::devices::findSerialPort(comName);
    if (!port) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // O_NONBLOCK keeps the open from waiting for a carrier. UniqueFd closes the device on each
    // early return below, which also drops the lock.
    platform::UniqueFd opened(::open(port->devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!opened) {
        return lastErrorOfOpen(errno);
    }
    const int fd = opened.get();
    // flock binds root as well, whom TIOCEXCL lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return lastErrorOfOpen(errno);
    }
    // Comes after the lock, so that a port in use by another component keeps its line settings.
    if (!applyLineSettings(fd, m_rate.load(), m_flowControl.load() != 0)) {
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED); // not a tty
    }
    ::ioctl(fd, TIOCEXCL);
    ::tcflush(fd, TCIOFLUSH);
    m_usb.store(port->usb);
    m_channel.setTrace(m_trace.load() != 0 ? "serial port" : "");
    // The result is ignored: a device without modem lines still opens and is probed, while
    // m_detection keeps the chosen mode for the next open.
    followLine(fd, m_detection.load());
    // release passes the descriptor on, so opened no longer closes it. Serving starts after the
    // flush above, so that stale bytes do not run into the first frame.
    serve(opened.release(), comName);
    return S_OK;
}

HRESULT CTovikSerialPort::PortOpen(BSTR bstrPortName)
{
    if (bstrPortName == nullptr || bstrPortName[0] == u'\0') {
        return E_INVALIDARG;
    }
    const std::u16string name(bstrPortName);
    // Opening the same name again succeeds without touching the device. Another name closes the
    // present port first, so if the new open fails, neither is open.
    if (m_channel.state() == PacketChannel::State::Open) {
        if (name == portName()) {
            return S_OK;
        }
        PortClose();
    }
    return open(name);
}

void CTovikSerialPort::releaseLines()
{
    if (m_shutdown.load() != portShutdownRelease) {
        return;
    }
    m_channel.withDescriptor([](int fd) {
        if (fd >= 0) {
            int lines = TIOCM_DTR | TIOCM_RTS;
            ::ioctl(fd, TIOCMBIC, &lines); // a device without modem lines has none to drop
        }
    });
}

HRESULT CTovikSerialPort::PortClose()
{
    // The lines can only be dropped while the channel still has the descriptor, so this comes
    // before close.
    releaseLines();
    m_dsrWatch.stop();
    m_channel.close();
    return S_OK;
}

HRESULT CTovikSerialPort::PortReset()
{
    m_channel.withDescriptor([](int fd) {
        if (fd >= 0) {
            ::tcflush(fd, TCIOFLUSH);
        }
    });
    return S_OK;
}

HRESULT CTovikSerialPort::get_PortRate(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = m_rate.load();
    return S_OK;
}

HRESULT CTovikSerialPort::put_PortRate(LONG newVal)
{
    if (findRate(newVal) == nullptr) {
        return E_INVALIDARG;
    }
    m_rate.store(newVal);
    return S_OK;
}

HRESULT CTovikSerialPort::get_IsUSBPort(LONG* pIsUSB)
{
    if (pIsUSB == nullptr) {
        return E_POINTER;
    }
    *pIsUSB = m_usb.load() ? 1 : 0;
    return S_OK;
}

HRESULT CTovikSerialPort::DeviceSeenAgain()
{
    const std::u16string name = portName();
    // Only a lost port is reopened, not one that was closed. When open fails, it returns before
    // serve and leaves the channel as it was, so a later call can try again.
    if (m_channel.state() != PacketChannel::State::Lost || name.empty()) {
        return S_OK;
    }
    return open(name);
}

HRESULT CTovikSerialPort::get_CTSRTSFlowControl(LONG* pEnable)
{
    if (pEnable == nullptr) {
        return E_POINTER;
    }
    *pEnable = m_flowControl.load();
    return S_OK;
}

HRESULT CTovikSerialPort::put_CTSRTSFlowControl(LONG newVal)
{
    m_flowControl.store(newVal != 0 ? 1 : 0);
    HRESULT hr = S_OK;
    // The setting is already stored, so it stays for the next open even when this ends in E_FAIL.
    // The whole line is set anew, so a rate stored since the open takes effect here too.
    m_channel.withDescriptor([&](int fd) {
        if (fd >= 0 && !applyLineSettings(fd, m_rate.load(), newVal != 0)) {
            hr = E_FAIL;
        }
    });
    return hr;
}

HRESULT CTovikSerialPort::get_MobileDetection(mobileDetect* pMode)
{
    if (pMode == nullptr) {
        return E_POINTER;
    }
    *pMode = m_detection.load();
    return S_OK;
}

HRESULT CTovikSerialPort::put_MobileDetection(mobileDetect newVal)
{
    if (newVal != mobileDetectPoll && newVal != mobileDetectDSR && newVal != mobileDetectPollDSR) {
        return E_INVALIDARG;
    }
    // The watch starts outside the channel's lock, on a descriptor of its own.
    platform::UniqueFd copy;
    m_channel.withDescriptor([&](int open) {
        if (open >= 0) {
            copy.reset(::fcntl(open, F_DUPFD_CLOEXEC, 0));
        }
    });
    if (!copy) {
        m_detection.store(newVal); // applies at the next open
        return S_OK;
    }
    const mobileDetect previous = m_detection.load();
    const bool followed = followLine(copy.get(), newVal);
    // The copy shares the device's lock and is needed only while the watch starts; closing it at
    // once keeps the lock from outliving PortClose.
    copy.reset();
    if (!followed) {
        followLine(-1, previous); // a device without modem lines was probed, and stays so
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    // Stored only once the mode is in effect, so after a refusal get_MobileDetection still answers
    // the old one.
    m_detection.store(newVal);
    return S_OK;
}

HRESULT CTovikSerialPort::get_TraceCategory(LONG* pTrace)
{
    if (pTrace == nullptr) {
        return E_POINTER;
    }
    *pTrace = m_trace.load();
    return S_OK;
}

HRESULT CTovikSerialPort::put_TraceCategory(LONG newVal)
{
    m_trace.store(newVal);
    m_channel.setTrace(newVal != 0 ? "serial port" : "");
    return S_OK;
}

HRESULT CTovikSerialPort::get_PortShutdownOption(portShutdown* pOption)
{
    if (pOption == nullptr) {
        return E_POINTER;
    }
    *pOption = m_shutdown.load();
    return S_OK;
}

HRESULT CTovikSerialPort::put_PortShutdownOption(portShutdown newVal)
{
    if (newVal != portShutdownNothing && newVal != portShutdownRelease && newVal != portShutdownDataMode) {
        return E_INVALIDARG;
    }
    m_shutdown.store(newVal);
    return S_OK;
}

HRESULT CTovikSerialPort::SendStreamCloseLog()
{
    const TrafficCounts c = m_channel.counts();
    // Large enough for the longest line: 90 characters of fixed text and five counts of up to 20
    // digits make 190.
    char line[256];
    std::snprintf(line, sizeof line,
                  "serial port: stream closed: %llu frames sent (%llu bytes), %llu frames received (%llu bytes), "
                  "%llu CRC errors\n",
                  static_cast<unsigned long long>(c.framesSent), static_cast<unsigned long long>(c.bytesSent),
                  static_cast<unsigned long long>(c.framesReceived), static_cast<unsigned long long>(c.bytesReceived),
                  static_cast<unsigned long long>(c.crcErrors));
    platform::debugOutput(std::string_view(line));
    return S_OK;
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CTovikSerialPort, CLSID_TovikSerialPort, "Brevanta.TovikSerialPort.1",
                       "TovikSerialPort Class")
