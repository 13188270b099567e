/*
 * Plays the cookie side of a simulated phone. answer() picks a handler by packet kind and first
 * byte, the handler builds the response from the cookie held, and shaped() then damages or drops
 * it as the test scripted. One lock covers the cookie, the scripts, the count and the recorded
 * writes; answer() takes it once and the private handlers run under it, so a test thread can
 * change the script between requests but not within one.
 */
#include "phonesim/PhoneCookie.h"

namespace Zelk::Outside {

namespace {

// Least significant byte first, so 0x0102 goes out as 02 01 and six zeros. diagnostic() decodes
// writes in the same order, so a cookie reads back as it was written.
void putCookie(std::vector<uint8_t>& response, uint64_t cookie)
{
    for (int i = 0; i < 8; ++i) {
        response.push_back(static_cast<uint8_t>(cookie >> (8 * i)));
    }
}

} // namespace

std::optional<uint64_t> PhoneCookie::cookie() const
{
    platform::LockGuard guard(m_lock);
    return m_cookie;
}

void PhoneCookie::plant(std::optional<uint64_t> cookie)
{
    platform::LockGuard guard(m_lock);
    m_cookie = cookie;
}

void PhoneCookie::setAnswer(Request request, Answer answer)
{
    platform::LockGuard guard(m_lock);
    m_answers[static_cast<int>(request)] = answer;
}

std::vector<uint64_t> PhoneCookie::writes() const
{
    platform::LockGuard guard(m_lock);
    return m_writes;
}

bool PhoneCookie::waitForWrites(size_t n, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::ConditionGuard guard(m_lock);
    while (m_writes.size() < n) {
        if (guard.waitUntil(m_written, deadline) == std::cv_status::timeout) {
            // A write may arrive just as the limit runs out, so the count decides and not the
            // timeout.
            return m_writes.size() >= n;
        }
    }
    return true;
}

uint64_t PhoneCookie::requests() const
{
    platform::LockGuard guard(m_lock);
    return m_requests;
}

PhoneCookie::Answer PhoneCookie::answerOf(Request request) const
{
    return m_answers[static_cast<int>(request)];
}

std::optional<std::vector<uint8_t>> PhoneCookie::answer(int32_t kind, const std::vector<uint8_t>& request)
{
    if (request.empty()) {
        return std::nullopt;
    }
    platform::LockGuard guard(m_lock);
    if (kind == 1 && request[0] == diagnosticCommand) {
        return diagnostic(request);
    }
    if (kind == 5 && request[0] == downloadCommand) {
        return download(request);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> PhoneCookie::diagnostic(const std::vector<uint8_t>& request)
{
    // The size test must come first, as it guards the indexes up to 4. Byte 2 is left out here
    // because it selects read or write below.
    if (request.size() < 5 || request[1] != 0x12 || request[3] != 0x00 || request[4] != 0x01) {
        return std::nullopt;
    }
    if (request[2] == 0x54) {
        ++m_requests;
        const Answer answer = answerOf(Request::DiagnosticRead);
        std::vector<uint8_t> response = {0x4B,
                                         0x12,
                                         0x54,
                                         0x00,
                                         0x01,
                                         static_cast<uint8_t>(answer == Answer::FailedStatus ? 1 : 0),
                                         static_cast<uint8_t>(m_cookie ? 8 : 0)};
        if (m_cookie) {
            putCookie(response, *m_cookie);
        }
        // A cookie makes this 15 bytes, so Short leaves 7: the length byte still says 8 but no
        // cookie follows.
        return shaped(std::move(response), answer, 1, 0x13);
    }
    if (request[2] == 0x53 && request.size() >= 6) {
        ++m_requests;
        const size_t length = request[5];
        uint64_t written = 0;
        // Stops at the stated length, at 8 bytes or at the end of the request, whichever is first;
        // bytes not sent stay zero. A length of 0 therefore stores the cookie 0, which is still a
        // cookie and not "none".
        for (size_t i = 0; i < length && i < 8 && 6 + i < request.size(); ++i) {
            written |= static_cast<uint64_t>(request[6 + i]) << (8 * i);
        }
        m_writes.push_back(written);
        m_written.notifyAll();
        const Answer answer = answerOf(Request::DiagnosticWrite);
        // Short and WrongHeader spoil only the response: the phone has taken the cookie all the
        // same.
        if (answer != Answer::FailedStatus && answer != Answer::Silent) {
            m_cookie = written;
        }
        return shaped({0x4B, 0x12, 0x53, 0x00, 0x01, static_cast<uint8_t>(answer == Answer::FailedStatus ? 1 : 0)},
                      answer, 1, 0x13);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> PhoneCookie::download(const std::vector<uint8_t>&)
{
    ++m_requests;
    std::vector<uint8_t> response = {downloadCommand, static_cast<uint8_t>(m_cookie ? 8 : 0)};
    if (m_cookie) {
        putCookie(response, *m_cookie);
    }
    // This response has no status byte, so FailedStatus goes out like Normal.
    return shaped(std::move(response), answerOf(Request::DownloadRead), 0, 0x00);
}

std::optional<std::vector<uint8_t>> PhoneCookie::shaped(std::vector<uint8_t> response, Answer answer, size_t headerByte,
                                                        uint8_t wrongHeader)
{
    switch (answer) {
    case Answer::Silent: return std::nullopt;
    case Answer::Short: response.resize(response.size() / 2); break;
    case Answer::WrongHeader: response[headerByte] = wrongHeader; break;
    case Answer::Normal:
    case Answer::FailedStatus: break;
    }
    return response;
}

} // namespace Zelk::Outside
