// The simulated phone: answers framed requests (packet/Frame.h, packet/PhoneProtocol.h) on one
// descriptor, the master side of a pseudo-terminal or a TCP connection, from a thread of its own.
//
// It has an identity (ESN, model, mode) and answers the requests of the phone component itself
// (identify, set mode); other requests go to a table of handlers by packet kind and command
// that tests and later parts fill. The table starts with the diagnostic request that enters
// download mode, the reset of the download mode, the session cookie's requests
// (PhoneCookie.h), of the NV and download modules (PhoneMemory.h) and of the fuse block
// (PhoneFuses.h): the phone keeps its cookie, its memory and its fuses while it moves from
// descriptor to descriptor.
// Like a phone, it answers only the packet kind of its current mode and stays silent otherwise.
// Its misbehaviour is scripted: silence, a delay before each answer, garbled (bad CRC) or
// truncated answers, a hang-up, and moving to another descriptor (a phone that re-enumerates on
// another port after a mode switch).
#pragma once

#include "phonesim/PhoneCookie.h"
#include "phonesim/PhoneFuses.h"
#include "phonesim/PhoneMemory.h"

#include "contract/Enumerations.h"
#include "devices/tests/DiskTree.h"
#include "win32/Unique.h"
#include "win32/sync/Lock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Zelk::Outside {

// A pseudo-terminal whose slave a serial port opens. The master is the phone's side; the pair
// keeps a descriptor of the slave open, so the master never sees the slave closed while the
// port component closes and reopens it.
struct PseudoTerminal {
    platform::UniqueFd master;
    platform::UniqueFd slaveHold; // closed before the master when the pair goes
    std::string slavePath;

    // Throws std::system_error when no pseudo-terminal can be made.
    static PseudoTerminal open();
    // Closes what is still open (the master goes last: the slave's users see a hang-up).
    void close();
    // Opens the slave in raw mode, as a port component opens its device: the caller owns the
    // descriptor. Throws std::system_error.
    int openRawSlave() const;
};

// Links a pseudo-terminal's slave (or any tty) as a COM port of the directory source:
// <root>/dev/serial/<comName> -> devicePath, with <comName>.device holding the description and
// fast flag (written first). Replaces a link of that name, and removes every other COM link to
// the same tty (left by a process that ended: the tty is the caller's now). Throws
// std::system_error.
void linkComPort(const std::string& root, const std::string& comName, const std::string& devicePath,
                 const std::string& description, bool fast);
void unlinkComPort(const std::string& root, const std::string& comName);

// A connected TCP socket to the loopback address and port; throws std::system_error.
int connectLoopback(uint16_t port);
// A listening TCP socket on the loopback address, at a port the system chose (written to port);
// throws std::system_error.
int listenLoopback(uint16_t& port);

class SimulatedPhone {
public:
    struct Identity {
        uint32_t esn = 0x12345678;
        int32_t model = 4242;
        enPhoneMode mode = modeDiagnostic;
    };
    // The response payload, or nothing for silence.
    using Handler = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

    explicit SimulatedPhone(Identity identity);
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone&) = delete;
    SimulatedPhone& operator=(const SimulatedPhone&) = delete;

    // Answers on the descriptor (owned from now on) until stopped, hung up or moved.
    void serve(int fd);
    // Closes the descriptor and stops answering (the other side sees a hang-up or end of stream).
    void hangUp();
    // Hangs up and answers on another descriptor, as a phone that came back on another port.
    void moveTo(int fd);

    // The handler for requests of this kind whose first byte is command (replaces one).
    void setHandler(uint8_t kind, uint8_t command, Handler handler);
    // Called once the answer to the switch request (the built-in handler's) has gone out, on
    // the phone's thread with no lock held. Moving the phone stops that thread, so a move must
    // run on another.
    void onSwitched(std::function<void()> switched);

    // Misbehaviour.
    void setSilent(bool silent);
    void setDelay(std::chrono::milliseconds delay);
    void garbleNext(int count);   // the next count answers go out with a bad CRC
    void truncateNext(int count); // the next count answers lose their second half and closing flag
    // Holds the answer to the next request back for `late` (later requests wait behind it), so
    // a caller that timed out meanwhile sees it arrive during its next exchange.
    void answerLate(std::chrono::milliseconds late);

    // The phone's session cookie: what it holds, how it answers, the writes it received.
    PhoneCookie& cookie() { return m_cookie; }
    // Its NV items, device id, programming code and the images it received.
    PhoneMemory& memory() { return m_memory; }
    // Its fuse block, read and written in download mode.
    PhoneFuses& fuses() { return m_fuses; }
    // Once a finish follows the flash programmer (image kind 17) and the boot image (kind 19),
    // the running programmer shows the phone's eMMC as this disk of the disk tree at treeRoot
    // (once), and presented is called with its node (on the phone's thread; it must not call
    // the phone).
    void presentEmmcOnFinish(std::string treeRoot, DevicesTest::DiskTree::DiskSpec disk,
                             std::function<void(const std::string& node)> presented = {});

    Identity identity() const;
    void setMode(enPhoneMode mode);
    // Requests seen (every good frame, answered or not).
    uint64_t requests() const;
    // Waits until at least n requests were seen; false after the limit.
    bool waitForRequests(uint64_t n, std::chrono::milliseconds limit) const;

private:
    void run(int fd, int wakeFd, uint64_t generation);
    std::optional<std::vector<uint8_t>> answer(uint8_t kind, const std::vector<uint8_t>& request) ZELK_REQUIRES(m_lock);
    // Ends the answering thread and closes its descriptors; lets the lock go while it waits.
    void stopThread() ZELK_REQUIRES(m_lock);
    bool pause(int wakeFd, std::chrono::milliseconds delay);
    void presentEmmc() ZELK_REQUIRES(m_lock);

    struct EmmcDisk {
        std::string treeRoot;
        DevicesTest::DiskTree::DiskSpec disk;
        std::function<void(const std::string&)> presented;
        bool shown = false;
    };

    PhoneCookie m_cookie; // its own lock, taken inside m_lock by the handlers
    PhoneMemory m_memory; // the same
    PhoneFuses m_fuses;   // the same
    mutable platform::Lock m_lock{"the simulated phone's lock"};
    mutable platform::Condition m_seen;
    Identity m_identity ZELK_GUARDED_BY(m_lock);
    std::map<std::pair<uint8_t, uint8_t>, Handler> m_handlers ZELK_GUARDED_BY(m_lock);
    bool m_silent ZELK_GUARDED_BY(m_lock) = false;
    std::chrono::milliseconds m_delay ZELK_GUARDED_BY(m_lock){0};
    std::chrono::milliseconds m_late ZELK_GUARDED_BY(m_lock){0};
    int m_garble ZELK_GUARDED_BY(m_lock) = 0;
    int m_truncate ZELK_GUARDED_BY(m_lock) = 0;
    uint64_t m_requests ZELK_GUARDED_BY(m_lock) = 0;
    platform::UniqueFd m_fd ZELK_GUARDED_BY(m_lock);
    platform::UniqueFd m_wakeFd ZELK_GUARDED_BY(m_lock);
    uint64_t m_generation ZELK_GUARDED_BY(m_lock) = 0;
    std::thread m_thread ZELK_GUARDED_BY(m_lock);
    std::optional<EmmcDisk> m_emmc ZELK_GUARDED_BY(m_lock);
    std::function<void()> m_switched ZELK_GUARDED_BY(m_lock);
    bool m_switchedDue ZELK_GUARDED_BY(m_lock) = false;
};

} // namespace Zelk::Outside
