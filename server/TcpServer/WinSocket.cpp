/*
 * Implements the listener's life on BSD sockets while reporting Windows Sockets error numbers. A
 * start resolves, creates, prepares, binds and listens, and turns exceptions into a result number;
 * accepts then wait on the listening descriptor together with the abort event and hand out plain
 * descriptors that the taker must close. Blocking steps of accept, receive and send share
 * waitForSocket, which tells readiness, abort and time-out apart. Failures mostly travel as
 * CWinSockExcp, but the linger, peer and overlapped calls return a status and set the thread's
 * socket error instead.
 */
#include "TcpServer/WinSocket.h"

#include "TcpServer/AddrInfoList.h"

#include "win32/LastError.h"
#include "win32/SocketErrors.h"
#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The any-address of bindToAnyAddress, host byte order.
std::atomic<uint32_t> anyAddress{INADDR_ANY};

// Throws kind 1 with the Windows Sockets number of errno, from the caller's line.
[[noreturn]] void throwSocketError(int line, int error = platform::currentWsaError())
{
    // The thread's error is set as well, so code that catches the exception can still read the
    // same number there.
    WSASetLastError(error);
    throw CWinSockExcp(CWinSockExcp::SocketCall, error, line, __FILE__);
}

// A call repeated while a signal interrupts it.
template<class Call>
ssize_t uninterrupted(Call call)
{
    ssize_t result = 0;
    // errno means something only after a negative result, so the result is tested first.
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string dottedText(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// The file name and extension of a path with either separator.
std::string fileNameOf(const char* path)
{
    if (path == nullptr) {
        return {};
    }
    const std::string text = path;
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

} // namespace

// CWinSockExcp

CWinSockExcp::CWinSockExcp(int32_t kind, int32_t error, int32_t line, const char* filePath)
    : error(error), line(line), file(fileNameOf(filePath)), kind(kind)
{}

CWinSockExcp::CWinSockExcp(int32_t kind, int32_t error, const std::string& text, int32_t line, const char* filePath)
    : error(error), line(line), file(fileNameOf(filePath)), description(text), kind(kind)
{}

CWinSockExcp::CWinSockExcp(const std::string& text, const CWinSockExcp& other) : CWinSockExcp(other)
{
    // Adding "accept" to a description "timed out" gives "accept timed out"; the number, line,
    // file and kind stay those of the original throw.
    description = other.description.empty() ? text : text + " " + other.description;
}

// CWSASingleEvent

CWSASingleEvent::CWSASingleEvent() : m_made(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_event(m_made.get())
{
    // m_made is declared before m_event, so the handle exists by the time m_event copies it in the
    // initialiser list.
    if (m_event == nullptr) {
        throwSocketError(__LINE__, WSA_NOT_ENOUGH_MEMORY);
    }
}

// m_made stays empty here, so destruction leaves the borrowed handle open; its owner must keep it
// open for as long as this object is used.
CWSASingleEvent::CWSASingleEvent(HANDLE existing) : m_event(existing) {}

CWSASingleEvent::~CWSASingleEvent() = default;

BOOL CWSASingleEvent::set()
{
    return SetEvent(m_event);
}

BOOL CWSASingleEvent::reset()
{
    return ResetEvent(m_event);
}

DWORD CWSASingleEvent::wait(DWORD milliseconds)
{
    return WaitForSingleObject(m_event, milliseconds);
}

// CWinSocket

CWinSocket::~CWinSocket()
{
    // close throws when the peer does not end within the five seconds, and an exception that left
    // a destructor would terminate the process. Destroying a connected socket can therefore block
    // for that long.
    try {
        close(5000);
    } catch (...) {
        // A destructor throws nothing; the descriptor is closed all the same.
    }
}

void CWinSocket::setAnyAddressForTest(uint32_t address)
{
    // Only later binds see the new value; a socket that is already bound keeps its address.
    anyAddress.store(address);
}

void CWinSocket::create(int addressFamily, int type, int protocol, bool)
{
    m_socket.reset(); // the socket held before, if any
    // Close-on-exec is set in the same call as the creation, so no child started by another thread
    // in between can inherit the descriptor.
    const int created = ::socket(addressFamily, type | SOCK_CLOEXEC, protocol);
    if (created < 0) {
        throwSocketError(__LINE__);
    }
    m_socket.reset(created);
}

void CWinSocket::prepareListener()
{
    // This must run before the bind, since SO_REUSEADDR is looked at when the address is bound.
    const int one = 1;
    if (::setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        throwSocketError(__LINE__);
    }
    // The present flags are read first and kept, because F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0 || ::fcntl(fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throwSocketError(__LINE__);
    }
}

void CWinSocket::readBoundAddress(uint16_t& port, std::string& addressText)
{
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    // Asking the socket rather than echoing the request is what turns a requested port 0 into the
    // port that the system chose.
    if (::getsockname(fd(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        throwSocketError(__LINE__);
    }
    port = ntohs(bound.sin_port);
    addressText = dottedText(bound.sin_addr);
}

void CWinSocket::bindToAnyAddress(uint16_t& port, std::string& addressText)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(anyAddress.load());
    address.sin_port = htons(port);
    if (::bind(fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwSocketError(__LINE__);
    }
    readBoundAddress(port, addressText);
}

void CWinSocket::bindToAddresses(const IpAddressInfoList& addresses, uint16_t& port, std::string& addressText)
{
    const addrinfo* record = addresses.first();
    if (record == nullptr) {
        return;
    }
    // Each record that fails replaces this value, so the error thrown belongs to the last record
    // tried. If a bind fails and a record of another family follows, WSAEAFNOSUPPORT is reported,
    // not the bind's error.
    int lastError = WSAEADDRNOTAVAIL;
    for (; record != nullptr; record = record->ai_next) {
        if (record->ai_family != AF_INET || record->ai_addr == nullptr) {
            lastError = WSAEAFNOSUPPORT;
            continue;
        }
        if (::bind(fd(), record->ai_addr, record->ai_addrlen) == 0) {
            readBoundAddress(port, addressText);
            return;
        }
        lastError = platform::currentWsaError();
    }
    throwSocketError(__LINE__, lastError);
}

void CWinSocket::listen(int backlog)
{
    if (::listen(fd(), backlog) != 0) {
        throwSocketError(__LINE__);
    }
}

CWinSocket::Waited CWinSocket::waitForSocket(HANDLE abortEvent, short events, int32_t kind, DWORD milliseconds)
{
    for (;;) {
        // A wait of 0 only looks at the event. Without it, the answer for a socket and an abort
        // that are both ready would hang on the order in which the combined wait checks them.
        if (WaitForSingleObject(abortEvent, 0) == WAIT_OBJECT_0) {
            return Waited::Aborted; // the abort wins over a ready socket
        }
        pollfd watched{fd(), events, 0};
        // The answers count the handles first and the descriptors after them: with one handle,
        // WAIT_OBJECT_0 is the abort and WAIT_OBJECT_0 + 1 the socket.
        const HANDLE handles[1] = {abortEvent};
        const DWORD woken = platform::waitForObjects(handles, false, milliseconds, std::span<pollfd>(&watched, 1));
        if (woken == WAIT_OBJECT_0) {
            return Waited::Aborted;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            return Waited::Socket;
        }
        // A time-out answer to an endless wait is unexpected, so it is not taken for TimedOut but
        // goes on to the throw below.
        if (woken == WAIT_TIMEOUT && milliseconds != INFINITE) {
            return Waited::TimedOut;
        }
        // A failed wait in receive or send becomes kind 1 with the system's error. In accept it
        // keeps kind 2 and the raw answer, so WAIT_FAILED (0xFFFFFFFF) arrives as error -1.
        if (woken == WAIT_FAILED && kind != CWinSockExcp::AcceptWait) {
            throwSocketError(__LINE__, static_cast<int>(GetLastError()));
        }
        throw CWinSockExcp(kind, static_cast<int32_t>(woken), __LINE__, __FILE__);
    }
}

std::optional<SOCKET> CWinSocket::accept(HANDLE abortEvent)
{
    return accept(abortEvent, INFINITE);
}

std::optional<SOCKET> CWinSocket::accept(HANDLE abortEvent, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers all the rounds, so a connection that vanishes before it is taken does
    // not start the time again. For INFINITE the value is computed but not used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            // Rounding up keeps the wait from ending early: 0.3 ms left becomes 1 ms, not 0. A
            // deadline already past gives 0, which still takes a connection that is ready, so a
            // call with 0 milliseconds works as a poll.
            left = static_cast<DWORD>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        }
        switch (waitForSocket(abortEvent, POLLIN, CWinSockExcp::AcceptWait, left)) {
        case Waited::Aborted: return std::nullopt;
        case Waited::TimedOut: return INVALID_SOCKET;
        case Waited::Socket: break;
        }
        // accept4 does not pass the listener's non-blocking mode on to the new socket, and
        // SOCK_NONBLOCK is not asked for, so the connection starts out blocking.
        const int accepted = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
            return static_cast<SOCKET>(accepted);
        }
        // The connection went away between the wake and the accept (or a signal came): wait
        // again. The listener is non-blocking, so this never blocks.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) {
            continue;
        }
        throwSocketError(__LINE__);
    }
}

int CWinSocket::receive(HANDLE abortEvent, void* buffer, int size)
{
    // The wait has no time-out, so anything other than Socket here means the abort. A caller that
    // must tell it from the end of the stream has to check the event itself.
    if (waitForSocket(abortEvent, POLLIN, CWinSockExcp::ReceiveWait) != Waited::Socket) {
        return 0;
    }
    // The connection may be a blocking one. MSG_DONTWAIT makes a wake without data end as a thrown
    // kind 1 instead of a block that the abort event could not end.
    const ssize_t received =
        uninterrupted([&] { return ::recv(fd(), buffer, static_cast<size_t>(size), MSG_DONTWAIT); });
    if (received < 0) {
        throwSocketError(__LINE__);
    }
    return static_cast<int>(received);
}

int CWinSocket::send(HANDLE abortEvent, const void* bytes, int length)
{
    // The bytes go to the system before the wait, so a 0 returned for an abort does not mean that
    // nothing was sent. The count can also be smaller than length, and the caller must then send
    // the rest.
    const ssize_t sent = uninterrupted([&] { return ::send(fd(), bytes, static_cast<size_t>(length), MSG_NOSIGNAL); });
    if (sent < 0) {
        throwSocketError(__LINE__);
    }
    if (waitForSocket(abortEvent, POLLOUT, CWinSockExcp::SendWait) != Waited::Socket) {
        return 0;
    }
    return static_cast<int>(sent);
}

int CWinSocket::getPeer(uint16_t& port, std::string& addressText) const
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) {
        WSASetLastError(platform::currentWsaError());
        port = 0;
        addressText.clear();
        return SOCKET_ERROR;
    }
    port = ntohs(peer.sin_port);
    addressText = dottedText(peer.sin_addr);
    return 0;
}

namespace {

// Completes an overlapped record: its result (0 or the error), count and event.
int completeOverlapped(WSAOVERLAPPED* overlapped, ssize_t count, DWORD* transferred)
{
    // errno is turned into the error number first, before SetEvent or another call can change it.
    const int error = count < 0 ? platform::currentWsaError() : 0;
    const DWORD done = count < 0 ? 0 : static_cast<DWORD>(count);
    if (transferred != nullptr) {
        *transferred = done;
    }
    if (overlapped != nullptr) {
        // The record is filled before its event is set, so a thread woken by the event finds the
        // final result and count.
        overlapped->Internal = static_cast<ULONG_PTR>(error);
        overlapped->InternalHigh = done;
        if (overlapped->hEvent != nullptr) {
            SetEvent(overlapped->hEvent);
        }
    }
    if (error != 0) {
        WSASetLastError(error);
        return SOCKET_ERROR;
    }
    return 0;
}

// The buffers as an iovec message.
msghdr messageOf(WSABUF* buffers, DWORD count, std::vector<iovec>& parts)
{
    // The message points into parts, so the caller owns the vector and must keep it alive and
    // unresized until the system call returns.
    parts.resize(count);
    for (DWORD i = 0; i < count; ++i) {
        parts[i].iov_base = buffers[i].buf;
        parts[i].iov_len = buffers[i].len;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    return message;
}

} // namespace

int CWinSocket::receiveOverlapped(WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags,
                                  WSAOVERLAPPED* overlapped)
{
    std::vector<iovec> parts;
    msghdr message = messageOf(buffers, count, parts);
    // The receive runs on the calling thread, so on a blocking socket without MSG_DONTWAIT in the
    // flags this call itself waits for data.
    const ssize_t got =
        uninterrupted([&] { return ::recvmsg(fd(), &message, flags != nullptr ? static_cast<int>(*flags) : 0); });
    if (flags != nullptr && got >= 0) {
        *flags = 0;
    }
    return completeOverlapped(overlapped, got, received);
}

int CWinSocket::sendOverlapped(WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, WSAOVERLAPPED* overlapped)
{
    std::vector<iovec> parts;
    const msghdr message = messageOf(buffers, count, parts);
    // As with the receive, the result is already known when the record is completed, and no buffer
    // is used after the return.
    const ssize_t put =
        uninterrupted([&] { return ::sendmsg(fd(), &message, static_cast<int>(flags) | MSG_NOSIGNAL); });
    return completeOverlapped(overlapped, put, sent);
}

BOOL CWinSocket::getOverlappedResult(WSAOVERLAPPED* overlapped, DWORD* transferred, BOOL, DWORD* flags)
{
    // The wait argument has no effect, because completeOverlapped filled the record before the
    // operation returned. Internal holds the error (0 for success) and InternalHigh the byte
    // count, which is 0 after a failure.
    if (overlapped == nullptr || transferred == nullptr) {
        WSASetLastError(WSAEFAULT);
        return FALSE;
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (flags != nullptr) {
        *flags = 0;
    }
    if (overlapped->Internal != 0) {
        WSASetLastError(static_cast<int>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

void CWinSocket::shutdownReceive()
{
    if (::shutdown(fd(), SHUT_RD) != 0) {
        throwSocketError(__LINE__);
    }
}

int CWinSocket::getLinger(uint16_t& onOff, uint16_t& seconds) const
{
    linger value{};
    socklen_t size = sizeof value;
    if (::getsockopt(fd(), SOL_SOCKET, SO_LINGER, &value, &size) != 0) {
        WSASetLastError(platform::currentWsaError());
        return SOCKET_ERROR;
    }
    // Whatever non-zero value the system holds for "on" is reported as 1, the form that setLinger
    // also writes.
    onOff = static_cast<uint16_t>(value.l_onoff != 0 ? 1 : 0);
    seconds = static_cast<uint16_t>(value.l_linger);
    return 0;
}

int CWinSocket::setLinger(uint16_t onOff, uint16_t seconds)
{
    const linger value{onOff != 0 ? 1 : 0, seconds};
    if (::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        WSASetLastError(platform::currentWsaError());
        return SOCKET_ERROR;
    }
    return 0;
}

namespace {

// Reads and discards until the peer's end of stream, for at most `milliseconds`: 0, WSAETIMEDOUT,
// or the error of a failed wait.
int drainUntilEnd(int descriptor, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed on entry, so a peer that keeps sending cannot stretch the wait; its
    // bytes only use up the time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    char discard[1024];
    for (;;) {
        // Whole milliseconds are counted downwards, so 0.9 ms left is 0 and ends the wait. poll
        // thus never gets a negative time, which would mean waiting for ever.
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return WSAETIMEDOUT;
        }
        pollfd watched{descriptor, POLLIN, 0};
        // A DWORD can exceed the int that poll takes: 3000000000 would turn negative, so it is cut
        // to INT_MAX and the loop goes round for the rest.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) {
            return platform::currentWsaError();
        }
        if (ready <= 0) {
            continue; // interrupted, or the deadline came: checked above
        }
        // MSG_DONTWAIT keeps a wake without data from blocking past the deadline; such a wake goes
        // back to poll.
        const ssize_t got = ::recv(descriptor, discard, sizeof discard, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
            continue;
        }
        return 0; // the peer's end (0), or an error such as a reset: the connection is over
    }
}

} // namespace

void CWinSocket::close(DWORD milliseconds)
{
    // A second close does nothing, so the destructor may follow an explicit close.
    if (!m_socket) {
        return;
    }
    // The member gives the descriptor up before anything can fail, so no later call can use or
    // close the same number again.
    const int descriptor = m_socket.release(); // closed below on every way out
    int error = 0;
    // A listener has no peer to wait for (and Linux lets its sending side be shut down).
    int listening = 0;
    socklen_t size = sizeof listening;
    // If the question itself fails, the socket is treated as a connection and goes through the
    // shutdown below.
    const bool listener = ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
    // Only the sending side: shutting both down would end the wait for the peer at once on Linux.
    if (!listener) {
        if (::shutdown(descriptor, SHUT_WR) == 0) {
            error = drainUntilEnd(descriptor, milliseconds);
        } else if (errno != ENOTCONN) { // never connected: closed at once
            error = platform::currentWsaError();
        }
    }
    // The descriptor is closed in every case; the first failure is reported (so by hand: the
    // close's answer counts).
    if (::close(descriptor) != 0 && error == 0) {
        error = platform::currentWsaError();
    }
    // The throw comes last, when the descriptor is already closed: an exception reports an
    // imperfect end, and the call must not be repeated to free the socket.
    if (error != 0) {
        throwSocketError(__LINE__, error);
    }
}

// CClientSocketConnection

std::unique_ptr<CClientSocketConnection> CClientSocketConnection::abandoned()
{
    auto connection = std::make_unique<CClientSocketConnection>(INVALID_SOCKET);
    connection->m_abandoned = true;
    return connection;
}

std::string CClientSocketConnection::getPeerAddressText() const
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // The flag is tested first, so the mark's invalid socket never reaches getpeername. The system
    // is asked on each call, so the text can become empty once the peer has gone.
    if (m_abandoned || ::getpeername(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || peer.sin_addr.s_addr == 0) {
        return {};
    }
    return dottedText(peer.sin_addr);
}

CClientEndpointInfo CClientSocketConnection::getPeerEndpoint() const
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (m_abandoned || ::getpeername(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET) {
        return {};
    }
    return {ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)};
}

// CDiagTCPServer

namespace {

// A start's result: 0, the error of a CWinSockExcp, or -1 for any other failure.
template<class Body>
int startResult(Body body)
{
    // No exception leaves a start. One that fails after create leaves its socket in m_listener,
    // where the next create or the destructor closes it.
    try {
        body();
        return 0;
    } catch (const CWinSockExcp& e) {
        return e.error;
    } catch (...) {
        return -1;
    }
}

} // namespace

int CDiagTCPServer::start(std::string& hostName, std::string& addressText, uint16_t& port, bool overlapped)
{
    return startResult([&] {
        char name[512] = {};
        // The last byte is held back so that the name stays terminated even if it is cut to fit.
        if (::gethostname(name, sizeof name - 1) != 0) {
            throwSocketError(__LINE__);
        }
        hostName = name;
        // The name only gives the address text: one that does not resolve (which happens on
        // Linux) leaves it "0.0.0.0", and the listener starts all the same.
        IpAddressInfoList addresses;
        try {
            addresses.resolve(name, std::to_string(port).c_str(), AF_INET, SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE);
        } catch (const CWinSockExcp&) {
            // Unresolved: the address text stays "0.0.0.0", as said above.
        }
        // The order matters: the options must be in place before the bind, and the bind must come
        // before listen, which would otherwise pick a port of its own.
        m_listener.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, overlapped);
        m_listener.prepareListener();
        m_listener.bindToAnyAddress(port, addressText);
        // This replaces the text that the bind wrote, which is the any-address and of no use to a
        // peer that wants to connect.
        addressText = addresses.firstUsableAddressText();
        m_listener.listen(SOMAXCONN);
    });
}

int CDiagTCPServer::startOnAddress(const std::string& address, const std::string& portText, std::string& hostName,
                                   std::string& addressText, uint16_t& port, bool overlapped)
{
    return startResult([&] {
        hostName = address;
        // The port comes from the resolved records, so the incoming value of the port argument is
        // not used; it only receives the bound port.
        const std::string service = portText.empty() ? std::string("0") : portText;
        IpAddressInfoList addresses;
        // Here the resolved records are what gets bound, so a failure to resolve ends the start
        // with its error, unlike in start.
        addresses.resolve(address.c_str(), service.c_str(), AF_INET, SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE);
        m_listener.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, overlapped);
        m_listener.prepareListener();
        m_listener.bindToAddresses(addresses, port, addressText);
        m_listener.listen(SOMAXCONN);
    });
}

BOOL CDiagTCPServer::abort()
{
    // The event is manual-reset and this class does not reset it, so an aborted server stays
    // aborted.
    return m_abortEvent.set();
}

bool CDiagTCPServer::waitForAbort(DWORD milliseconds)
{
    // Waiting does not consume the event, so several threads can wait here and accept still sees
    // the abort.
    return m_abortEvent.wait(milliseconds) == WAIT_OBJECT_0;
}

std::unique_ptr<CClientConnection> CDiagTCPServer::accept()
{
    return accept(INFINITE);
}

std::unique_ptr<CClientConnection> CDiagTCPServer::accept(DWORD milliseconds)
{
    // Three answers are kept apart: nothing becomes the abandoned mark, INVALID_SOCKET becomes
    // null, and a descriptor becomes a connection. Callers must test for null before they ask
    // isInvalid.
    const std::optional<SOCKET> accepted = m_listener.accept(m_abortEvent.handle(), milliseconds);
    if (!accepted) {
        return CClientSocketConnection::abandoned();
    }
    if (*accepted == INVALID_SOCKET) {
        return nullptr; // the time passed
    }
    // The descriptor is now held by an object that does not close it, so dropping the connection
    // without closeConnection or taking its socket leaks it.
    return std::make_unique<CClientSocketConnection>(*accepted);
}

// Only for a connection whose socket nobody else has taken: a second close of the same number
// could hit an unrelated descriptor opened since. Null and the abandoned mark are accepted and
// merely freed.
void CDiagTCPServer::closeConnection(std::unique_ptr<CClientConnection> connection)
{
    // At once, without waiting for the peer's end: the accept thread closes the connections it
    // refuses, and a peer that keeps its end open must hold up neither the next peers nor a
    // switch-off that waits for the thread. We sent nothing on it, so nothing is lost.
    if (connection && !connection->isInvalid()) {
        // A connection holds its socket without owning it: the one who takes it closes it.
        ::close(static_cast<int>(connection->getSocket()));
    }
}
