/*
 * Simulates a phone's fuse rows, kept by address, and answers the packets that read and blow them.
 * answer() records each well-formed request before it looks at the script, then builds the full
 * response and lets shaped() spoil or withhold it. Rows, corrected rows, scripts and the record
 * share one lock.
 */
#include "phonesim/PhoneFuses.h"

#include "packet/PhoneProtocol.h"

namespace Zelk::Outside {

namespace P = PhoneProtocol;

void PhoneFuses::setRow(uint32_t address, Row row)
{
    platform::LockGuard guard(m_lock);
    m_rows[address] = row;
}

void PhoneFuses::setCorrected(uint32_t address, Row row)
{
    platform::LockGuard guard(m_lock);
    m_corrected[address] = row;
}

std::map<uint32_t, PhoneFuses::Row> PhoneFuses::rows() const
{
    platform::LockGuard guard(m_lock);
    return m_rows;
}

void PhoneFuses::setAnswer(bool write, Answer answer)
{
    platform::LockGuard guard(m_lock);
    (write ? m_writeAnswer : m_readAnswer) = answer;
}

std::vector<PhoneFuses::Received> PhoneFuses::received() const
{
    platform::LockGuard guard(m_lock);
    return m_received;
}

bool PhoneFuses::isFuseRequest(const std::vector<uint8_t>& request)
{
    // The length must match exactly, and it is compared before the first byte is read.
    return (request.size() == readRequestSize && request[0] == readCommand) ||
           (request.size() == writeRequestSize && request[0] == writeCommand);
}

std::optional<std::vector<uint8_t>> PhoneFuses::answer(const std::vector<uint8_t>& request)
{
    if (!isFuseRequest(request)) {
        return std::nullopt;
    }
    platform::LockGuard guard(m_lock);
    const uint32_t address = P::getUint32(&request[1]);
    if (request[0] == readCommand) {
        const uint32_t raw = P::getUint32(&request[5]);
        m_received.push_back(Received{false, address, raw, {}});
        Row row;
        const auto corrected = m_corrected.find(address);
        const auto blown = m_rows.find(address);
        // A corrected row hides the blown one only when raw is 0. Writes change m_rows alone, so
        // such a read keeps returning the corrected row after a write.
        if (raw == 0 && corrected != m_corrected.end()) {
            row = corrected->second;
        } else if (blown != m_rows.end()) {
            row = blown->second;
        }
        std::vector<uint8_t> response(13, 0);
        response[0] = readResponse;
        P::putUint32(&response[1], address);
        P::putUint32(&response[5], row.msb);
        P::putUint32(&response[9], row.lsb);
        return shaped(std::move(response), m_readAnswer);
    }
    const Row written{P::getUint32(&request[5]), P::getUint32(&request[9])};
    m_received.push_back(Received{true, address, 0, written});
    // Bits are only ever added, as with real fuses: 0x4 written over 0x1 gives 0x5. A silent write
    // is recorded but blows nothing, while the other scripted answers still blow the row.
    if (m_writeAnswer != Answer::Silent) {
        Row& row = m_rows[address];
        row.msb |= written.msb;
        row.lsb |= written.lsb;
    }
    std::vector<uint8_t> response(5, 0);
    response[0] = writeResponse;
    P::putUint32(&response[1], address);
    return shaped(std::move(response), m_writeAnswer);
}

std::optional<std::vector<uint8_t>> PhoneFuses::shaped(std::vector<uint8_t> response, Answer answer)
{
    switch (answer) {
    case Answer::Silent: return std::nullopt;
    case Answer::Short: response.resize(response.size() / 2); break;
    case Answer::WrongCommand: response[0] = 0x00; break;
    // Byte 4 is the last address byte in both responses, and flipping one bit makes it differ
    // whatever the address was.
    case Answer::WrongAddress: response[4] ^= 0x01; break;
    case Answer::Normal: break;
    }
    return response;
}

} // namespace Zelk::Outside
