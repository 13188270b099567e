// A record of the EBR linking: one extended table and the sector count that the link entry of
// the table before it takes (its logical partition's size plus its own sector).
#pragma once

#include <cstdint>

class CExtendedPartition;

struct CEBRParams {
    CExtendedPartition* table = nullptr;
    uint32_t sectors = 0;
};
