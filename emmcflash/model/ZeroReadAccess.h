// A source with no file behind it that yields zeros, so that a zero region is written by the
// same copy engine as a file (which zeroes it with the kernel's zero-out where the destination
// takes one, since the source holds no data). Each request completes while Read runs: the buffer is filled, the
// record carries the request's count and its event is set. The handle stays invalid.
#pragma once

#include "FileHandleAccess.h"

class CZeroReadAccess : public CFileHandleAccess {
public:
    explicit CZeroReadAccess(uint64_t length) : m_length(length) {}

    // Waits for the request's event (with wait) or resets it (without), then answers the
    // request's own count with the last error 0. A null record or count: ERROR_ACCESS_DENIED.
    bool GetOverlappedResult(OVERLAPPED* overlapped, DWORD* count, bool wait) override;
    // Fills length zeros and completes the request. A null buffer or record: ERROR_ACCESS_DENIED.
    bool Read(void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped) override;
    // The length given at construction.
    bool GetSize(uint64_t& size) override;
    // No range holds data: all of it is a hole.
    bool GetDataRanges(uint64_t offset, uint64_t length, size_t capacity,
                       std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges, bool& more) override;

private:
    uint64_t m_length;
};
