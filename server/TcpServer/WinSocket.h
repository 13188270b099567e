// The socket layer of the TCP diagnostic server: IPv4 TCP sockets over BSD sockets and poll.
//
//   CWinSockExcp             the exception every class here throws (kind, Windows Sockets error,
//                            line and file name of the throw)
//   CWSASingleEvent          a manual-reset event, owned or borrowed
//   CWinSocket               one socket (-1 when none): create, bind, listen, waits that an abort
//                            event ends, a graceful close
//   CTCPServer/CDiagTCPServer the listener and its accepts, abandoned through an abort event
//   CClientConnection/CClientSocketConnection   an accepted connection (its socket is not owned)
//   CClientEndpointInfo      a peer's IPv4 address and port, host byte order
//
// Every socket is close-on-exec: the server starts client tools, which must not inherit the
// peers' connections. Every send uses MSG_NOSIGNAL: a peer that left gives an error, never a
// SIGPIPE. Errors are Windows Sockets numbers (win32/SocketErrors.h). There is no Windows Sockets
// start-up: the two starts' start-up result is always 0.
//
// Waits combine the socket's descriptor with the platform's events (platform::waitForObjects),
// so that an abort event ends them.
#pragma once

#include "win32/Types.h"
#include "win32/Unique.h"
#include "win32/files/FileApi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class IpAddressInfoList;

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;
constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFF;

class CWinSockExcp {
public:
    // 1: a socket call failed (error: its Windows Sockets number); 2, 3, 4: the wait inside
    // accept, receive or send answered an unexpected value (error: that value).
    enum Kind : int32_t { SocketCall = 1, AcceptWait = 2, ReceiveWait = 3, SendWait = 4 };

    CWinSockExcp() = default;
    CWinSockExcp(const CWinSockExcp&) = default;
    CWinSockExcp& operator=(const CWinSockExcp&) = default;
    // Keeps only the file's name and extension of filePath ('/' and '\\' both separate folders).
    CWinSockExcp(int32_t kind, int32_t error, int32_t line, const char* filePath);
    CWinSockExcp(int32_t kind, int32_t error, const std::string& text, int32_t line, const char* filePath);
    // A copy of other whose description is text, a blank and other's description (text alone
    // when other's is empty).
    CWinSockExcp(const std::string& text, const CWinSockExcp& other);
    virtual ~CWinSockExcp() = default;

    int32_t error = 0;
    int32_t line = 0;
    std::string file;
    std::string description;
    int32_t kind = 0;
};

// A manual-reset event of the platform: created (owned) or around an existing handle (not
// owned, never closed here).
class CWSASingleEvent {
public:
    CWSASingleEvent();
    explicit CWSASingleEvent(HANDLE existing);
    virtual ~CWSASingleEvent();
    CWSASingleEvent(const CWSASingleEvent&) = delete;
    CWSASingleEvent& operator=(const CWSASingleEvent&) = delete;

    BOOL set();
    BOOL reset();
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    DWORD wait(DWORD milliseconds);
    HANDLE handle() const { return m_event; }

private:
    platform::UniqueHandle m_made; // the event made here; none for an existing one
    HANDLE m_event = nullptr;
};

// A scatter/gather buffer of the overlapped operations.
struct WSABUF {
    ULONG len;
    char* buf;
};
using WSAOVERLAPPED = OVERLAPPED;

class CWinSocket {
public:
    CWinSocket() = default;
    // Takes the socket over.
    explicit CWinSocket(SOCKET socket) : m_socket(socket == INVALID_SOCKET ? -1 : static_cast<int>(socket)) {}
    // close(5000), whatever it throws swallowed.
    virtual ~CWinSocket();
    CWinSocket(const CWinSocket&) = delete;
    CWinSocket& operator=(const CWinSocket&) = delete;

    // A new close-on-exec socket (a socket held before is closed at once). The overlapped flag
    // changes nothing: every operation completes before it answers. Kind 1 on failure.
    void create(int addressFamily, int type, int protocol, bool overlapped);
    // SO_REUSEADDR (a listener on a fixed port binds again over connections in TIME_WAIT) and
    // non-blocking mode (a connection reset between the wake and the accept makes the accept
    // wait again). Kind 1 on failure.
    void prepareListener();
    // Binds to the any-address (see setAnyAddressForTest) at `port` (0: the system chooses),
    // then writes back the bound port and the dotted address. Kind 1 on failure.
    void bindToAnyAddress(uint16_t& port, std::string& addressText);
    // Binds to the first IPv4 record of the list that accepts (kind 1 with the last error when
    // none does; nothing for an empty list), then writes back port and address as above.
    void bindToAddresses(const IpAddressInfoList& addresses, uint16_t& port, std::string& addressText);
    void listen(int backlog);
    // Waits for a connection or the abort event (without time-out); the abort wins when both
    // are ready, and it stays set, so every later accept is abandoned at once too. The new
    // socket (close-on-exec, blocking), or nothing when abandoned. A failed accept throws
    // kind 1; one whose connection went away before it was taken waits again.
    std::optional<SOCKET> accept(HANDLE abortEvent);
    // As accept, waiting at most `milliseconds` (INFINITE: without time-out): INVALID_SOCKET
    // when that time passed without a connection.
    std::optional<SOCKET> accept(HANDLE abortEvent, DWORD milliseconds);
    // Bytes received (0 also at the end of the stream), or 0 when the abort event ended the wait.
    int receive(HANDLE abortEvent, void* buffer, int size);
    // Sends, then waits until the socket can send again or the abort event is set: the bytes
    // sent, or 0 when aborted.
    int send(HANDLE abortEvent, const void* bytes, int length);
    // getpeername's result (0 or SOCKET_ERROR); port 0 and empty text on failure.
    int getPeer(uint16_t& port, std::string& addressText) const;
    // Complete at once: the count and the result (0 or the Windows Sockets error) go into the
    // record, whose event is set. 0 or SOCKET_ERROR (the thread's socket error says why).
    int receiveOverlapped(WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, WSAOVERLAPPED* overlapped);
    int sendOverlapped(WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, WSAOVERLAPPED* overlapped);
    // The record's count and result; FALSE (the error set as the thread's socket error) for a
    // failed operation.
    BOOL getOverlappedResult(WSAOVERLAPPED* overlapped, DWORD* transferred, BOOL wait, DWORD* flags = nullptr);
    void shutdownReceive();
    int getLinger(uint16_t& onOff, uint16_t& seconds) const;
    int setLinger(uint16_t onOff, uint16_t seconds);
    // The graceful close: shuts the sending side down, reads and discards until the peer's end
    // of stream (at most `milliseconds`), then closes. A listener or a socket that never
    // connected closes at once. A peer that does not end in time throws kind 1 with WSAETIMEDOUT.
    // The descriptor is closed and the socket -1 on every way out.
    void close(DWORD milliseconds);
    SOCKET getSocket() const { return m_socket ? static_cast<SOCKET>(m_socket.get()) : INVALID_SOCKET; }

    // The address that "any address" binds to (host byte order), for the whole process:
    // INADDR_ANY unless a test points it at a loopback address.
    static void setAnyAddressForTest(uint32_t address);

private:
    int fd() const { return m_socket.get(); }
    // Records the bound port and address text of the socket (kind 1 on failure).
    void readBoundAddress(uint16_t& port, std::string& addressText);
    // Waits until the descriptor has `events`, the abort event is set or `milliseconds` pass.
    enum class Waited { Socket, Aborted, TimedOut };
    Waited waitForSocket(HANDLE abortEvent, short events, int32_t kind, DWORD milliseconds = INFINITE);

    platform::UniqueFd m_socket;
};

// A peer's IPv4 address and TCP port, host byte order.
class CClientEndpointInfo {
public:
    CClientEndpointInfo() = default;
    CClientEndpointInfo(uint32_t address, uint16_t port) : m_address(address), m_port(port) {}
    CClientEndpointInfo(const CClientEndpointInfo&) = default;
    CClientEndpointInfo& operator=(const CClientEndpointInfo&) = default;
    virtual ~CClientEndpointInfo() = default;

    uint32_t GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }

private:
    uint32_t m_address = 0;
    uint16_t m_port = 0;
};

// An accepted connection. The destructor does not close the socket: whoever takes it owns it.
class CClientConnection {
public:
    virtual SOCKET getSocket() const = 0;
    virtual std::string getPeerAddressText() const = 0;
    // True for the mark of an abandoned accept.
    virtual bool isInvalid() const = 0;
    virtual CClientEndpointInfo getPeerEndpoint() const = 0;
    virtual ~CClientConnection() = default;
};

class CClientSocketConnection : public CClientConnection {
public:
    explicit CClientSocketConnection(SOCKET socket) : m_socket(socket) {}
    // The mark of an abandoned accept (descriptor 0 is a valid socket, so it is a flag).
    static std::unique_ptr<CClientSocketConnection> abandoned();

    SOCKET getSocket() const override { return m_socket; }
    // The peer's dotted address; empty when it cannot be read or is 0.0.0.0.
    std::string getPeerAddressText() const override;
    bool isInvalid() const override { return m_abandoned; }
    // (0, 0) when the peer cannot be read (a peer that reset the connection, say).
    CClientEndpointInfo getPeerEndpoint() const override;

private:
    SOCKET m_socket;
    bool m_abandoned = false;
};

// A listening server: one start, accepts by one thread, an abort from any thread.
class CTCPServer {
public:
    virtual ~CTCPServer() = default;
    virtual int start(std::string& hostName, std::string& addressText, uint16_t& port, bool overlapped) = 0;
    virtual int startOnAddress(const std::string& address, const std::string& portText, std::string& hostName,
                               std::string& addressText, uint16_t& port, bool overlapped) = 0;
    virtual BOOL abort() = 0;
    virtual std::unique_ptr<CClientConnection> accept() = 0;
    virtual void closeConnection(std::unique_ptr<CClientConnection> connection) = 0;
};

class CDiagTCPServer : public CTCPServer {
public:
    CDiagTCPServer() = default;
    // Closes the listening socket, then the abort event.
    ~CDiagTCPServer() override = default;

    // Listens on every local address (the any-address) at `port` (0: the system chooses; the
    // bound port is written back). The host name receives the machine's name, the address text
    // the first address the name resolves to besides 0.0.0.0 and 127.0.0.1, or "0.0.0.0" (also
    // when the name does not resolve: the listener starts all the same). 0, the Windows Sockets
    // error of the failed step, or -1 for any other failure.
    int start(std::string& hostName, std::string& addressText, uint16_t& port, bool overlapped) override;
    // Listens on the address (a dotted address or a name) at the port text ("" or "0": the
    // system chooses). The host name receives the address as given, the address text the bound
    // address. Results as start's.
    int startOnAddress(const std::string& address, const std::string& portText, std::string& hostName,
                       std::string& addressText, uint16_t& port, bool overlapped) override;
    // Sets the abort event: a waiting accept and every later one answer an invalid connection.
    BOOL abort() override;
    // A new connection, or an invalid one once aborted; throws what CWinSocket::accept throws.
    std::unique_ptr<CClientConnection> accept() override;
    // As accept, waiting at most `milliseconds`: null when that time passed without a connection.
    std::unique_ptr<CClientConnection> accept(DWORD milliseconds);
    // Closes the connection's socket at once (the peer sees the end; nothing waits for its own)
    // and frees it.
    void closeConnection(std::unique_ptr<CClientConnection> connection) override;

    // Waits at most `milliseconds` for the abort: whether it is set.
    bool waitForAbort(DWORD milliseconds);

private:
    CWSASingleEvent m_abortEvent;
    CWinSocket m_listener;
};
