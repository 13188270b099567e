// The exception of the phone-model table: the name of the source unit that raised it and a
// line number, which clients read back as the error description "MobileIdContainer(191)".
// It is no Lang::Exception and throwing it writes no trace line. The unit names and line
// numbers are part of the contract with clients, so they are the constants below, never the
// compiler's file and line.
#pragma once

#include <cstdint>
#include <string>

// The source units and lines that raise the table's exceptions.
namespace MobileIdErrors {

constexpr const char* flashPrgIdUnit = "FlashPrgId";
constexpr uint32_t lineCombinationOutOfRange = 1186; // chip family, device or image type out of range
constexpr uint32_t lineNoProgrammerName = 1477;      // no programmer file name for that number
constexpr uint32_t lineNoProgrammerDesc = 1773;      // no programmer description for that number

constexpr const char* containerUnit = "MobileIdContainer";
constexpr uint32_t lineOutOfOrder = 60; // a row added after a row of a greater model id
constexpr uint32_t linePositionOutOfRange = 108;
constexpr uint32_t lineEsnNotCovered = 187; // the model id's rows do not cover the ESN
constexpr uint32_t lineUnknownModel = 191;
constexpr uint32_t lineEmptyTable = 196;

} // namespace MobileIdErrors

class CExcpMobileIdContainer {
public:
    CExcpMobileIdContainer() = default;
    // Keeps only the last component of `path` (drive and folders are dropped); null: no name.
    CExcpMobileIdContainer(const char* path, uint32_t line);
    CExcpMobileIdContainer(const CExcpMobileIdContainer&) = default;
    CExcpMobileIdContainer& operator=(const CExcpMobileIdContainer&) = default;
    virtual ~CExcpMobileIdContainer() = default;

    // "<file>(<line>)", at most 79 characters.
    std::string text() const;

    std::string file;
    uint32_t line = 0;
};
