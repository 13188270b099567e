/*
 * Runs a phone on one descriptor, a pseudo-terminal's master or a socket, with a thread that
 * decodes frames, looks up an answer and writes it back. The helpers make those descriptors and
 * publish a terminal as a named port in a folder. Settings, mode, handlers and scripted faults are
 * shared under m_lock, which the thread takes afresh for each frame and gives up before it waits
 * or writes. A stop raises the generation, wakes the thread through an eventfd and joins it, and
 * only then closes the descriptors; serve does this before it starts the next thread.
 */
#include "phonesim/SimulatedPhone.h"

#include "packet/Frame.h"
#include "packet/PhoneProtocol.h"

#include "win32/files/FileSystem.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemMessage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace Zelk::Outside {

namespace {

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

bool isSocket(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Writes everything or gives up when the other side went.
void writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    // send works on sockets only, yet a socket needs its MSG_NOSIGNAL: a plain write to a closed
    // connection would raise SIGPIPE and end the whole process.
    const bool socket = isSocket(fd);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The descriptor is non-blocking, so a full buffer shows as EAGAIN. Each such stall
            // gets one second to clear, then the rest of the bytes is dropped; a reader that
            // stopped reading cannot hold the thread for good.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

} // namespace

// A throw part way leaks nothing, as the descriptors already belong to the object being built.
PseudoTerminal PseudoTerminal::open()
{
    PseudoTerminal pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master) {
        fail("posix_openpt");
    }
    char name[128];
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0 ||
        ::ptsname_r(pty.master.get(), name, sizeof name) != 0) {
        fail("pseudo-terminal slave");
    }
    pty.slavePath = name;
    // While this descriptor is open the master sees no hang-up, even when the port's user closes
    // its own and opens the port again later. O_NOCTTY keeps the terminal from becoming the
    // process's controlling one.
    pty.slaveHold.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!pty.slaveHold) {
        fail("open the pseudo-terminal slave");
    }
    return pty;
}

// Once the master has been released to a phone, only the held slave closes here; the phone must
// hang up as well for the terminal to go.
void PseudoTerminal::close()
{
    slaveHold.reset();
    master.reset();
}

// The caller owns the descriptor returned. Without raw mode the terminal would echo input,
// translate line ends and hold bytes back until a newline, which breaks binary frames. The setting
// belongs to the terminal, so it holds for other descriptors of the slave too.
int PseudoTerminal::openRawSlave() const
{
    platform::UniqueFd fd(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        fail("open of the pseudo-terminal's slave");
    }
    termios t{};
    if (::tcgetattr(fd.get(), &t) != 0) {
        fail("tcgetattr of the pseudo-terminal's slave");
    }
    ::cfmakeraw(&t);
    if (::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
        fail("tcsetattr of the pseudo-terminal's slave");
    }
    return fd.release();
}

void linkComPort(const std::string& root, const std::string& comName, const std::string& devicePath,
                 const std::string& description, bool fast)
{
    namespace fs = std::filesystem;
    // The description file is written before the link, so whoever finds a new link finds its
    // description too.
    const fs::path folder = fs::path(root) / "dev" / "serial";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw std::system_error(ec, "create " + folder.string());
    }
    // The phone's file, whole or not at all: a port without its description is never recognised.
    const fs::path device = folder / (comName + ".device");
    const std::string content = "description=" + description + "\nfast=" + (fast ? "1" : "0") + "\n";
    platform::FileReplacement replacement;
    DWORD error = replacement.beginNative(device.string(), 0644);
    if (error == ERROR_SUCCESS) {
        error = replacement.write(content);
    }
    if (error == ERROR_SUCCESS) {
        error = replacement.commit();
    }
    if (error != ERROR_SUCCESS) {
        throw std::runtime_error("the phone file " + device.string() +
                                 " cannot be written: " + platform::errorText(error));
    }
    // A new link under a temporary name, renamed over the old one: the name never dangles.
    const fs::path link = folder / comName;
    const fs::path temporary = folder / ("." + comName + ".new");
    // A temporary link left by an earlier run would make create_symlink fail.
    fs::remove(temporary, ec);
    fs::create_symlink(devicePath, temporary, ec);
    if (!ec) {
        fs::rename(temporary, link, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fs::remove(device, ignored);
        throw std::system_error(ec, "link " + link.string());
    }
    // The tty is this caller's: another name that leads to it was left by a process that ended
    // (its pseudo-terminal's number is given again) and goes, with its phone file.
    const fs::path tty = fs::canonical(devicePath, ec);
    // The port is linked by now, so a path that cannot be resolved only skips the tidying below.
    if (ec) {
        return;
    }
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        std::error_code each;
        // Suppose COM7 still leads to the terminal that COM9 was just given: COM7 and COM7.device
        // are removed. The .device files start with COM as well but are no links, and a dangling
        // link resolves to nothing, so both are passed over.
        if (name == comName || name.rfind("COM", 0) != 0 || !entry->is_symlink(each) ||
            fs::canonical(entry->path(), each) != tty || each) {
            continue;
        }
        fs::remove(entry->path(), each);
        fs::remove(folder / (name + ".device"), each);
    }
}

// Errors are ignored, so names that are already gone do no harm. The link goes first, so that it
// is not left standing without its description.
void unlinkComPort(const std::string& root, const std::string& comName)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(root) / "dev" / "serial";
    std::error_code ec;
    fs::remove(folder / comName, ec);
    fs::remove(folder / (comName + ".device"), ec);
}

// Takes the port in host byte order and returns a blocking socket that the caller owns.
int connectLoopback(uint16_t port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    return fd.release();
}

// The port is only an output: sin_port stays 0, so the system picks a free port, and getsockname
// reads back which one. The caller owns the socket.
int listenLoopback(uint16_t& port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("listen");
    }
    port = ntohs(address.sin_port);
    return fd.release();
}

// Fills the table that answer searches by kind and command. The handlers capture this and run on
// the phone's thread.
SimulatedPhone::SimulatedPhone(Identity identity) : m_identity(identity)
{
    m_handlers[{1, PhoneCookie::diagnosticCommand}] = [this](const std::vector<uint8_t>& request) {
        return m_cookie.answer(1, request);
    };
    m_handlers[{5, PhoneCookie::downloadCommand}] = [this](const std::vector<uint8_t>& request) {
        return m_cookie.answer(5, request);
    };
    namespace P = PhoneProtocol;
    for (uint8_t command : {P::commandDeviceId, P::commandNvRead, P::commandNvWrite, P::commandNvList}) {
        m_handlers[{1, command}] = [this](const std::vector<uint8_t>& request) { return m_memory.answer(1, request); };
    }
    // The switch and the reset (handlers run with m_lock held).
    m_handlers[{1, P::commandEnterDownload}] = [this](const std::vector<uint8_t>& request) {
        m_lock.assertHeld();
        std::optional<std::vector<uint8_t>> response;
        // With another length there is no answer and no change of mode.
        if (request.size() == 1) {
            m_identity.mode = modeDownload;
            // Only noted here; run calls the callback once the answer has been written.
            m_switchedDue = true;
            response = std::vector<uint8_t>{P::commandEnterDownload};
        }
        return response;
    };
    m_handlers[{5, P::commandReset}] = [this](const std::vector<uint8_t>& request) {
        m_lock.assertHeld();
        std::optional<std::vector<uint8_t>> response;
        if (request.size() == 3) {
            // A wrong value is answered with status 1 and leaves the phone in its mode.
            const bool taken = P::getUint16(&request[1]) == P::resetValue;
            if (taken) {
                m_identity.mode = modeDiagnostic;
            }
            response = std::vector<uint8_t>{P::commandReset, uint8_t(taken ? 0 : 1)};
        }
        return response;
    };
    m_handlers[{5, P::commandImageBlock}] = [this](const std::vector<uint8_t>& request) {
        return m_memory.answer(5, request);
    };
    // The fuse write shares its command byte with the single-byte finish: its size tells them apart.
    static_assert(PhoneFuses::writeCommand == P::commandFinish);
    m_handlers[{5, P::commandFinish}] = [this](const std::vector<uint8_t>& request) {
        if (PhoneFuses::isFuseRequest(request)) {
            return m_fuses.answer(request);
        }
        m_lock.assertHeld();
        // The disk is added before run sends this answer, so a client that has read it can look
        // for the disk at once.
        auto response = m_memory.answer(5, request);
        presentEmmc();
        return response;
    };
    m_handlers[{5, PhoneFuses::readCommand}] = [this](const std::vector<uint8_t>& request) {
        return m_fuses.answer(request);
    };
}

// Replaces an earlier disk and lets the new one be shown once. Images received before this call
// count too, as the memory keeps them.
void SimulatedPhone::presentEmmcOnFinish(std::string treeRoot, DevicesTest::DiskTree::DiskSpec disk,
                                         std::function<void(const std::string& node)> presented)
{
    platform::LockGuard guard(m_lock);
    m_emmc = EmmcDisk{std::move(treeRoot), std::move(disk), std::move(presented), false};
}

// After a finish: once the programmer (kind 17) and the boot image
// (kind 19) have arrived, the eMMC shows as a disk of the tree, once.
void SimulatedPhone::presentEmmc()
{
    if (!m_emmc || m_emmc->shown) {
        return;
    }
    bool programmer = false;
    bool boot = false;
    // The order of the images does not matter, and others may lie between them: kinds 19, 3, 17
    // will do, 19 alone will not.
    for (const PhoneMemory::Image& image : m_memory.images()) {
        programmer = programmer || image.kind == 17;
        boot = boot || image.kind == 19;
    }
    if (!programmer || !boot) {
        return;
    }
    const DevicesTest::DiskTree tree(m_emmc->treeRoot);
    tree.addDisk(m_emmc->disk);
    m_emmc->shown = true;
    // Runs on the phone's thread with m_lock held, so it must not wait for anything that needs
    // that lock.
    if (m_emmc->presented) {
        m_emmc->presented(tree.at("dev/" + m_emmc->disk.name));
    }
}

SimulatedPhone::~SimulatedPhone()
{
    // The thread uses the members, so it has to end before they are destroyed.
    hangUp();
}

// Called with m_lock held and returns with it held, but lets go of it for the join, because the
// thread may need it to finish its frame. Must not run on the phone's own thread, which would then
// join itself.
void SimulatedPhone::stopThread()
{
    if (!m_fd) {
        return;
    }
    // Stops a thread that is already working through decoded frames: one started with generation 3
    // gives up at its next frame once this is 4.
    ++m_generation;
    const uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable, and the wake is not lost if the thread only
    // comes to its poll or pause later.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd.get(), &one, sizeof one);
    std::thread thread = std::move(m_thread);
    // Closed once the thread that reads them has ended.
    platform::UniqueFd fd = std::move(m_fd);
    platform::UniqueFd wakeFd = std::move(m_wakeFd);
    m_lock.unlock();
    if (thread.joinable()) {
        thread.join();
    }
    fd.reset();
    wakeFd.reset();
    m_lock.lock();
}

void SimulatedPhone::serve(int fd)
{
    // Owns the descriptor from the first line on, so it is closed even if something below throws.
    // The caller must not use or close it afterwards.
    platform::UniqueFd served(fd);
    platform::LockGuard guard(m_lock);
    stopThread();
    platform::UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        fail("eventfd of the simulated phone");
    }
    // writeAll depends on this for its time limit, and a read with nothing to fetch must not block
    // the thread, which could then not be woken.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // The thread gets plain descriptor numbers while ownership stays in the members. It cannot
    // handle a frame before those are set, as it needs m_lock, held here, for that.
    m_thread =
        std::thread([this, fd, wakeFd = wakeFd.get(), generation = m_generation] { run(fd, wakeFd, generation); });
    m_fd = std::move(served);
    m_wakeFd = std::move(wakeFd);
}

void SimulatedPhone::hangUp()
{
    platform::LockGuard guard(m_lock);
    stopThread();
}

// Mode, handlers, memory and pending faults carry over to the new descriptor; a frame half
// received on the old one is lost with its decoder.
void SimulatedPhone::moveTo(int fd)
{
    serve(fd);
}

// Replaces the entry for this kind and command, a built-in one included. Identify, and a set-mode
// request of two bytes or more, are answered before the table is searched.
void SimulatedPhone::setHandler(uint8_t kind, uint8_t command, Handler handler)
{
    platform::LockGuard guard(m_lock);
    m_handlers[{kind, command}] = std::move(handler);
}

// The callback runs on the phone's thread without m_lock. It must not hang up or serve directly,
// since that joins this same thread; it can start another thread for it.
void SimulatedPhone::onSwitched(std::function<void()> switched)
{
    platform::LockGuard guard(m_lock);
    m_switched = std::move(switched);
}

// Silent requests are still decoded and counted, so waitForRequests works.
void SimulatedPhone::setSilent(bool silent)
{
    platform::LockGuard guard(m_lock);
    m_silent = silent;
}

void SimulatedPhone::setDelay(std::chrono::milliseconds delay)
{
    platform::LockGuard guard(m_lock);
    m_delay = delay;
}

// Sets the number of answers to damage, replacing what was left; requests without an answer do not
// use it up.
void SimulatedPhone::garbleNext(int count)
{
    platform::LockGuard guard(m_lock);
    m_garble = count;
}

void SimulatedPhone::truncateNext(int count)
{
    platform::LockGuard guard(m_lock);
    m_truncate = count;
}

// Added to the standing delay for the next request only: a delay of 50 ms and a late of 200 ms
// give 250 ms once, then 50 ms again. A request that gets no answer uses it up too.
void SimulatedPhone::answerLate(std::chrono::milliseconds late)
{
    platform::LockGuard guard(m_lock);
    m_late = late;
}

SimulatedPhone::Identity SimulatedPhone::identity() const
{
    platform::LockGuard guard(m_lock);
    return m_identity;
}

// Changes the mode as if from outside: the switched callback is not called.
void SimulatedPhone::setMode(enPhoneMode mode)
{
    platform::LockGuard guard(m_lock);
    m_identity.mode = mode;
}

uint64_t SimulatedPhone::requests() const
{
    platform::LockGuard guard(m_lock);
    return m_requests;
}

// Counts from the phone's construction, not from this call. A request is counted when it arrives,
// so true does not mean that its answer has been sent.
bool SimulatedPhone::waitForRequests(uint64_t n, std::chrono::milliseconds limit) const
{
    // One fixed deadline, so wake-ups for earlier requests do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::ConditionGuard guard(m_lock);
    while (m_requests < n) {
        if (guard.waitUntil(m_seen, deadline) == std::cv_status::timeout) {
            return m_requests >= n;
        }
    }
    return true;
}

// The built-in answers, then the handler table.
std::optional<std::vector<uint8_t>> SimulatedPhone::answer(uint8_t kind, const std::vector<uint8_t>& request)
{
    namespace P = PhoneProtocol;
    // A request of the wrong kind for the present mode meets silence, not an error.
    if (m_silent || request.empty() || kind != P::kindOfMode(m_identity.mode)) {
        return std::nullopt;
    }
    const uint8_t command = request[0];
    if (command == P::commandIdentify) {
        std::vector<uint8_t> response(P::identifyResponseSize);
        response[0] = P::commandIdentify;
        response[1] = static_cast<uint8_t>(m_identity.mode);
        P::putUint32(&response[2], m_identity.esn);
        P::putUint32(&response[6], static_cast<uint32_t>(m_identity.model));
        return response;
    }
    if (command == P::commandSetMode && request.size() >= 2) {
        const auto mode = static_cast<enPhoneMode>(request[1]);
        // The reset is not a mode to stay in; it leads to diagnostic. Unlike the enter-download
        // command, no change made here triggers the switched callback.
        if (mode == modeReset) {
            m_identity.mode = modeDiagnostic;
        } else if (P::kindOfMode(mode) != 0) {
            m_identity.mode = mode;
        } else {
            return std::vector<uint8_t>{P::commandSetMode, 1};
        }
        return std::vector<uint8_t>{P::commandSetMode, 0};
    }
    const auto it = m_handlers.find({kind, command});
    if (it == m_handlers.end()) {
        return std::nullopt;
    }
    Handler handler = it->second;
    return handler(request);
}

// Waits for the delay unless woken; false when woken (stop).
bool SimulatedPhone::pause(int wakeFd, std::chrono::milliseconds delay)
{
    if (delay.count() <= 0) {
        return true;
    }
    pollfd p{wakeFd, POLLIN, 0};
    // 0 means the time ran out with no wake.
    return ::poll(&p, 1, static_cast<int>(delay.count())) == 0;
}

void SimulatedPhone::run(int fd, int wakeFd, uint64_t generation)
{
    // Kept across reads, because a frame may arrive in pieces.
    FrameDecoder decoder;
    std::vector<uint8_t> buffer(16 * 1024);
    std::vector<Frame> frames;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the data, so a stop wins over input that is still waiting.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // Only the thread ends; the descriptor stays open until the next hangUp or serve.
        if (got <= 0) {
            return; // the other side went
        }
        frames.clear();
        decoder.feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), frames);
        for (const Frame& frame : frames) {
            std::optional<std::vector<uint8_t>> response;
            std::chrono::milliseconds delay{0};
            bool garble = false;
            bool truncate = false;
            std::function<void()> switched;
            {
                // Everything that depends on shared state is settled in this block, so that
                // setters and a stop are not held up by the delay or the write.
                platform::LockGuard guard(m_lock);
                if (generation != m_generation) {
                    return;
                }
                ++m_requests;
                m_seen.notifyAll();
                response = answer(frame.kind, frame.payload);
                delay = m_delay + m_late;
                m_late = std::chrono::milliseconds(0);
                // Garbling goes first: with one of each pending, the first answer is garbled and
                // the second truncated.
                if (response && m_garble > 0) {
                    --m_garble;
                    garble = true;
                } else if (response && m_truncate > 0) {
                    --m_truncate;
                    truncate = true;
                }
                if (m_switchedDue) {
                    m_switchedDue = false;
                    switched = m_switched;
                }
            }
            if (!response) {
                continue;
            }
            // A stop during the delay drops the answer. Later frames wait behind it, as answers go
            // out one at a time and in order.
            if (!pause(wakeFd, delay)) {
                return;
            }
            // Takes the kind of the request, not of the mode: the answer to a switch still goes
            // out as diagnostic though the phone is already in download mode.
            std::vector<uint8_t> bytes = encodeFrame(frame.kind, frame.sequence, *response);
            if (garble) {
                bytes[bytes.size() / 2] ^= 0x01;
                if (bytes[bytes.size() / 2] == frameFlag || bytes[bytes.size() / 2] == frameEscape) {
                    bytes[bytes.size() / 2] ^= 0x03;
                }
            }
            if (truncate) {
                // Of a 15-byte frame the first 7 bytes go out, and its end never follows.
                bytes.resize(bytes.size() / 2);
            }
            writeAll(fd, bytes);
            // Called only after the write, so a callback that moves the phone to another port does
            // not overtake the answer.
            if (switched) {
                switched();
            }
        }
    }
}

} // namespace Zelk::Outside
