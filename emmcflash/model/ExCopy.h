// The failures of the copy engine, thrown by value and turned into one reported error.
#pragma once

#include "Lang/String.h"

#include "win32/Types.h"

#include <cstdint>
#include <exception>
#include <optional>

// A request that failed: a read or a write, at its start (initial) or at its completion
// (final), with the Windows error code, the chunk's position within the transfer (not counting
// the source or destination offset) and its length.
class CExCopy {
public:
    CExCopy(bool isRead, bool initial, DWORD error, uint64_t offset, uint32_t size)
        : m_isRead(isRead), m_initial(initial), m_error(error), m_offset(offset), m_size(size)
    {}
    virtual ~CExCopy() = default;

    // "Failure during data transfer: ReadFile/initial error 38 at offset 0x... size 1048576"
    Lang::String GetMessage() const;

    bool m_isRead;
    bool m_initial;
    DWORD m_error;
    uint64_t m_offset;
    uint32_t m_size;
};

// A broken invariant of the engine, by code (0 to 5).
class CExAssertBasic {
public:
    explicit CExAssertBasic(uint32_t code) : m_code(code) {}
    virtual ~CExAssertBasic() = default;

    Lang::String GetMessage() const;

    uint32_t m_code;
};

// The texts a failed copy is reported with: the error line, and for a failed request the
// words of its error code.
struct CopyFailureText {
    Lang::String error;
    std::optional<Lang::String> detail;
};

// The texts of a failure of the copy engine: the message of a CExCopy (with the words of its
// code) or of a CExAssertBasic, and "Unknown exception" for anything else.
CopyFailureText CopyFailureTextOf(const std::exception_ptr& failure);
