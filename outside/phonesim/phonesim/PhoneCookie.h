// The session cookie that a simulated phone keeps: none at first, then the last one written to
// it. It answers the three cookie requests, each in the packet kind of its protocol (the
// simulated phone passes them on only in a mode of that kind):
//
//   diagnostic read   request 4B 12 54 00 01          response 4B 12 54 00 01, status 0, cookie
//                                                     length 8 and the cookie, or 0 and nothing
//                                                     when it holds none (7 bytes)
//   diagnostic write  request 4B 12 53 00 01, length  response 4B 12 53 00 01, status 0; the
//                     and that many cookie bytes      phone holds the cookie from then on
//   download read     request 19                      response 19, cookie length 8 and the
//                                                     cookie, or 19 00 without one
//
// Other requests of the two commands (another subsystem, command code or version) get no
// answer. Tests script each request's answer: the normal one, short (its first half), with a
// wrong header (the diagnostic subsystem id 0x13, the download command 0x00), with status 1
// (diagnostic only; a write so answered is not kept), or none. Every write request received is
// recorded, answered or not, and tests can wait for it.
#pragma once

#include "win32/sync/Lock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zelk::Outside {

class PhoneCookie {
public:
    static constexpr uint8_t diagnosticCommand = 0x4B;
    static constexpr uint8_t downloadCommand = 0x19;

    enum class Request { DiagnosticRead, DiagnosticWrite, DownloadRead };
    enum class Answer { Normal, Short, WrongHeader, FailedStatus, Silent };

    // The cookie held, if any.
    std::optional<uint64_t> cookie() const;
    // Makes the phone hold this cookie (as if the server had written it), or none.
    void plant(std::optional<uint64_t> cookie);
    // How the phone answers that request from now on.
    void setAnswer(Request request, Answer answer);

    // The answer to a request of kind 1 (diagnostic) or 5 (download); nothing when it is no
    // cookie request or the answer is scripted as silence.
    std::optional<std::vector<uint8_t>> answer(int32_t kind, const std::vector<uint8_t>& request);

    // The cookies of the write requests received, in order.
    std::vector<uint64_t> writes() const;
    // Waits until at least n writes were received; false after the limit.
    bool waitForWrites(size_t n, std::chrono::milliseconds limit) const;
    // The cookie requests received (reads and writes), answered or not.
    uint64_t requests() const;

private:
    std::optional<std::vector<uint8_t>> diagnostic(const std::vector<uint8_t>& request) ZELK_REQUIRES(m_lock);
    std::optional<std::vector<uint8_t>> download(const std::vector<uint8_t>& request) ZELK_REQUIRES(m_lock);
    Answer answerOf(Request request) const ZELK_REQUIRES(m_lock);
    static std::optional<std::vector<uint8_t>> shaped(std::vector<uint8_t> response, Answer answer, size_t headerByte,
                                                      uint8_t wrongHeader);

    mutable platform::Lock m_lock{"the simulated phone cookie's lock"};
    mutable platform::Condition m_written;
    std::optional<uint64_t> m_cookie ZELK_GUARDED_BY(m_lock);
    Answer m_answers[3] ZELK_GUARDED_BY(m_lock) = {Answer::Normal, Answer::Normal, Answer::Normal};
    std::vector<uint64_t> m_writes ZELK_GUARDED_BY(m_lock);
    uint64_t m_requests ZELK_GUARDED_BY(m_lock) = 0;
};

} // namespace Zelk::Outside
