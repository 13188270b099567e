// The data from which the table builders make the phone-model rows: one array of rows per
// builder, and pools of DL ids, SP ids, ESN ranges and banned commands that each row takes a
// slice of. The values are written by tools/make_model_tables.py into ModelTableData.cpp, with
// the flash programmer table and the string-table entries of the model names (1001-1346),
// programmer file names (2000-2084) and programmer descriptions (3000-3086).
//
// The builders read the data through currentSource(), which is the generated table unless a
// ScopedModelTableSource puts other data in its place (a test of a failing build does).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ModelTables {

// A run of a pool: `count` entries from index `first`.
struct Slice {
    uint16_t first;
    uint16_t count;
};

struct EsnRange {
    uint32_t low;
    uint32_t high;
};

// One banned command; `codeOnly` commands are given by their command code alone.
struct BannedCommand {
    uint32_t cmd;
    uint32_t subsys;
    uint32_t subsysCmd;
    bool codeOnly;
};

// One row: an empty ESN slice stands for the default list (every ESN).
struct ModelRow {
    uint32_t nID;
    uint32_t nameId;
    uint32_t vekraType;
    uint32_t form;
    uint32_t devType;
    uint32_t imgType;
    Slice dl;
    Slice sp;
    Slice esn;
    Slice banned;
};

constexpr size_t builderCount = 7;

struct ModelTableSource {
    std::array<std::span<const ModelRow>, builderCount> builders;
    std::span<const int32_t> dlIds;
    std::span<const int32_t> spIds;
    std::span<const EsnRange> esnRanges;
    std::span<const BannedCommand> bannedCommands;
};

// The flash programmer table: entry (vekraType - 1) * 10 + (devType - 1) * 5 + (imgType - 1).
constexpr size_t flashProgrammerEntries = 690;
extern const int32_t flashProgrammers[flashProgrammerEntries];

// The generated table.
const ModelTableSource& generatedSource();

// The data the builders read now.
const ModelTableSource& currentSource();

// Puts other data in place of the generated table while it lives (for tests). The source
// must outlive the scope; scopes nest.
class ScopedModelTableSource {
public:
    explicit ScopedModelTableSource(const ModelTableSource& source);
    ~ScopedModelTableSource();
    ScopedModelTableSource(const ScopedModelTableSource&) = delete;
    ScopedModelTableSource& operator=(const ScopedModelTableSource&) = delete;

private:
    const ModelTableSource* m_previous;
};

} // namespace ModelTables
