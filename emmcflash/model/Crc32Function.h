// The CRC32 function of the statement language, CRC32(start sector, byte count): the CRC of
// count bytes read back from the device at the start sector, as the disk patches need it
// (partition-table checksums). Crc32Compute is the zlib CRC-32 (reflected polynomial
// 0x04C11DB7, initial and final value 0xFFFFFFFF; "123456789" gives 0xCBF43926).
#pragma once

#include "Operand.h"

#include <cstdint>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;

// Reads the whole sectors that hold count bytes from start × sector size, in overlapped reads
// of whole sectors of at most crc32PieceBytes each (one buffer of that size at most, whatever
// the count), and answers the CRC of the first count bytes; bytes a short read leaves out, and
// those past the end of a file that ends within the range, count as zeros. The count must lie
// in 0 .. 2^31 - 1 and the read within the device's size, or nothing is read. Every step is
// reported as text; failures are ParseEx.
constexpr uint64_t crc32PieceBytes = 1024 * 1024;
COperand Crc32Function(const std::vector<int64_t>& arguments, CFileHandleAccess& device, CBuildParamsBase& context);

// The CRC-32 of length bytes; 0 for a length of 0 or less.
uint32_t Crc32Compute(const uint8_t* bytes, int64_t length);
