// The fuse block that a simulated phone keeps, and its answers to the fuse row packets of the
// download kind (little-endian words):
//
//   read   request 34, address (4), raw (4)          response 35, address, msb, lsb (13 bytes)
//   write  request 32, address (4), msb (4), lsb (4) response 33, address (5 bytes)
//
// A raw read answers the row as blown (an unknown row reads as zeros). A corrected read answers
// the corrected value planted for the row, else the raw row. A write blows bits: the row becomes
// its old value OR the words written, as fuses only ever go from 0 to 1. A request of another
// length gets no answer (the finish request of the download module shares the write's command
// byte and is a single byte).
//
// Tests script the answers: the normal one, short (its first half), with a wrong command byte,
// with an echoed address whose top byte differs, or none (a write so answered blows nothing).
// Every request received is recorded, answered or not.
#pragma once

#include "win32/sync/Lock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Zelk::Outside {

class PhoneFuses {
public:
    static constexpr uint8_t readCommand = 0x34;
    static constexpr uint8_t readResponse = 0x35;
    static constexpr uint8_t writeCommand = 0x32;
    static constexpr uint8_t writeResponse = 0x33;
    static constexpr size_t readRequestSize = 9;
    static constexpr size_t writeRequestSize = 13;

    struct Row {
        uint32_t msb = 0;
        uint32_t lsb = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Received {
        bool write = false;
        uint32_t address = 0;
        uint32_t raw = 0; // reads
        Row row;          // writes
        friend bool operator==(const Received&, const Received&) = default;
    };
    enum class Answer { Normal, Short, WrongCommand, WrongAddress, Silent };

    // The raw rows as blown, and the corrected values planted.
    void setRow(uint32_t address, Row row);
    void setCorrected(uint32_t address, Row row);
    std::map<uint32_t, Row> rows() const;
    // How the phone answers reads (write false) or writes (true) from now on.
    void setAnswer(bool write, Answer answer);

    // The answer to a download-kind request; nothing when it is no fuse request of its size or
    // the answer is scripted as silence.
    std::optional<std::vector<uint8_t>> answer(const std::vector<uint8_t>& request);
    // Whether the request is a fuse request (its command and size).
    static bool isFuseRequest(const std::vector<uint8_t>& request);

    std::vector<Received> received() const;

private:
    static std::optional<std::vector<uint8_t>> shaped(std::vector<uint8_t> response, Answer answer);

    mutable platform::Lock m_lock{"the simulated phone fuses' lock"};
    std::map<uint32_t, Row> m_rows ZELK_GUARDED_BY(m_lock);
    std::map<uint32_t, Row> m_corrected ZELK_GUARDED_BY(m_lock);
    Answer m_readAnswer ZELK_GUARDED_BY(m_lock) = Answer::Normal;
    Answer m_writeAnswer ZELK_GUARDED_BY(m_lock) = Answer::Normal;
    std::vector<Received> m_received ZELK_GUARDED_BY(m_lock);
};

} // namespace Zelk::Outside
