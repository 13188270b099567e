// The write plan of a raw-program file: number 0, one step per operation, no table fix-ups.
#pragma once

#include "PhysicalPartition.h"

class CPhysicalPartitionRaw : public CPhysicalPartition {
public:
    // Programs + zero-outs + device patches + file patches.
    int32_t GetOperationCount() override;
    void FitLastPartition(uint32_t) override {}
    // Against the device's sector count and the function CRC32, with a tokenizer of its own:
    // every zero-out, then every program, then every device patch, each in document order,
    // stopping at the first that fails. File patches are never applied. A sector size of 0, or
    // device patches (always 512-byte sectors) on a device of another sector size, are refused
    // before anything is written.
    bool Write(CFileHandleAccess& device, CBuildParamsBase& context) override;
    void SetExtendedSize(uint32_t) override {}
    void LinkExtendedTables() override {}
    int32_t GetNumber() override { return 0; }
};
