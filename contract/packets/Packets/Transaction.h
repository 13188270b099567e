// Packets::Transaction: one request/response exchange with a phone through the packet interface
// (IPacketTransport) of the outside phone component, over a request class, a response class and
// a validator (Packets/CookieSend.h has the cookie packets; the eMMC program adds its fuse
// packets). Nothing escapes an exchange: it answers whether it succeeded and keeps the last COM
// error and the last library exception for a caller that wants the reason.
//
// A response class offers `size` (its full length), `buffer()` and `minimumLength()` (the least
// length that makes a usable answer, read from the bytes received). An exchange fails with
// E_FAIL as its COM error, runs no validator and leaves the response zeroed when the component
// reports more bytes than the buffer holds or fewer than that minimum: a truncated answer is
// never read as a real one.
//
// A transaction object is used by one thread from construction to destruction.
#pragma once

#include "Lang/Diagnostics.h"
#include "Lang/Exception.h"
#include "com/ComError.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"

namespace Packets {

namespace Detail {

// The component's IPacketTransport: empty for a null component or E_NOINTERFACE; any other
// failure of the query is thrown as _com_error.
Com::Ref<IPacketTransport> queryTransport(IUnknown* component);
// The component registered in the process's Global Interface Table under that cookie (as
// ITovikComponent), fetched for the calling thread, and its IPacketTransport as queryTransport
// finds it. A failed fetch is thrown as _com_error.
Com::Ref<IPacketTransport> transportFromGlobal(DWORD cookie);
// The COM error of a failed send: the HRESULT, with the thread's error information when the
// transport says (ISupportErrorInfo) that it supplies some for IPacketTransport.
_com_error transportError(IPacketTransport* transport, HRESULT hr);

// Initialises COM on the calling thread as a single-threaded apartment for its life, ending
// the initialisation again when it succeeded (S_OK or S_FALSE); a thread in another apartment
// keeps it.
class ComInitialisation {
public:
    ComInitialisation();
    ~ComInitialisation();
    ComInitialisation(const ComInitialisation&) = delete;
    ComInitialisation& operator=(const ComInitialisation&) = delete;

private:
    bool m_initialised;
};

// Owns a registration of the Global Interface Table and revokes it at its end.
class GlobalRegistration {
public:
    explicit GlobalRegistration(DWORD cookie) : m_cookie(cookie) {}
    ~GlobalRegistration();
    GlobalRegistration(const GlobalRegistration&) = delete;
    GlobalRegistration& operator=(const GlobalRegistration&) = delete;
    DWORD cookie() const { return m_cookie; }

private:
    DWORD m_cookie;
};

} // namespace Detail

// Registers the component in the process's Global Interface Table under ITovikComponent, for
// the second form of Transaction::exchange, which revokes it. Answers the table's result.
HRESULT registerForExchange(IUnknown* component, DWORD* cookie);

template<class Request, class Response, class Validator>
class Transaction {
public:
    // The component may be any interface of the phone component: it is queried for
    // IPacketTransport (see Detail::queryTransport; other failures of the query throw).
    Transaction(IUnknown* component, ULONG timeoutMs)
        : m_transport(Detail::queryTransport(component)), m_timeoutMs(timeoutMs)
    {}
    virtual ~Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Sends through the transport of the construction, inside a single-threaded apartment of
    // the calling thread unless it already belongs to one.
    bool exchange()
    {
        const Detail::ComInitialisation com;
        return guarded([&] { send(); });
    }

    // Takes over a registration of the Global Interface Table (registerForExchange), sends
    // through the IPacketTransport of the component fetched from it in the calling thread, and
    // revokes the registration on every path. The caller has initialised COM.
    bool exchange(DWORD globalCookie)
    {
        const Detail::GlobalRegistration registration(globalCookie);
        return guarded([&] {
            m_transport.reset();
            m_transport = Detail::transportFromGlobal(registration.cookie());
            send();
        });
    }

    Request& request() { return m_request; }
    const Request& request() const { return m_request; }
    const Response& response() const { return m_response; }
    _com_error lastComError() const { return m_lastComError; }
    Lang::Exception lastException() const { return m_lastException; }
    ULONG timeout() const { return m_timeoutMs; }

private:
    template<class Body>
    bool guarded(Body body)
    {
        try {
            body();
            return true;
        } catch (const _com_error& error) {
            m_lastComError = error;
        } catch (const Lang::Exception& exception) {
            m_lastException = exception;
        } catch (...) {
            Lang::traceDropped("Packets::Transaction: the exchange failed");
        }
        return false;
    }

    void send()
    {
        m_response = Response();
        ULONG length = Response::size;
        if (!m_transport) {
            throw _com_error(E_POINTER);
        }
        const HRESULT hr = m_transport->SendPacket(m_request.length(), m_request.bytes(), m_request.kind(), 0,
                                                   m_timeoutMs, &length, m_response.buffer());
        if (FAILED(hr)) {
            throw Detail::transportError(m_transport.get(), hr);
        }
        if (length > Response::size || length < m_response.minimumLength()) {
            m_response = Response();
            throw _com_error(E_FAIL);
        }
        Validator()(m_request, m_response);
    }

    Com::Ref<IPacketTransport> m_transport;
    ULONG m_timeoutMs;
    Request m_request;
    Response m_response;
    _com_error m_lastComError{S_OK};
    Lang::Exception m_lastException;
};

} // namespace Packets
