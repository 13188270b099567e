// The write plan of a raw-program file: number 0, one step per operation, no table fix-ups.
#pragma once

#include "PhysicalPartition.h"

class CPhysicalPartitionRaw : public CPhysicalPartition {
public:
    // Programs + zero-outs + device patches + file patches.
    int32_t GetOperationCount() override;
    void FitLastPartition(uint32_t) override {}
    void SetExtendedSize(uint32_t) override {}
    void LinkExtendedTables() override {}
    int32_t GetNumber() override { return 0; }
};
