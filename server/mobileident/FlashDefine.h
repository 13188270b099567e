// Flash programmers: the table that gives the programmer for a chip family, device type and
// image type (CFlashPrgId), and the flash define a row carries (CFlashDefine).
#pragma once

#include "contract/Records.h"

#include "win32/Types.h"

#include <cstdint>

// The flash programmer table and the string ids of the programmers' file names and
// descriptions. Programmer numbers 0 to 86 name a programmer; 87 marks a combination without
// one.
class CFlashPrgId {
public:
    static constexpr int32_t programmerCount = 87;
    static constexpr int32_t noProgrammer = 87;

    CFlashPrgId() = default;
    CFlashPrgId(const CFlashPrgId&) = default;
    CFlashPrgId& operator=(const CFlashPrgId&) = default;
    virtual ~CFlashPrgId() = default;

    // The programmer number of a chip family (1-69), device type (1-2) and image type (1-5);
    // throws CExcpMobileIdContainer (FlashPrgId, 1186) for a value out of range.
    static int32_t lookup(uint32_t vekraType, uint32_t devType, uint32_t imgType);
    // The string id of a programmer's file name (2000-2084; programmers 56 and 57 share the
    // files of 52 and 53); throws (FlashPrgId, 1477) outside 0-86.
    static uint32_t programmerNameId(int32_t programmer);
    // The string id of a programmer's description (3000-3086); throws (FlashPrgId, 1773)
    // outside 0-86.
    static uint32_t programmerDescId(int32_t programmer);
};

// The device and image types of a row, which with the row's chip family choose its flash
// programmer.
class CFlashDefine : public CFlashPrgId {
public:
    CFlashDefine(uint32_t devType, uint32_t imgType) : devType(devType), imgType(imgType) {}
    CFlashDefine(const CFlashDefine&) = default;
    CFlashDefine& operator=(const CFlashDefine&) = default;

    // The string id of the programmer's file name for this define and a chip family; throws as
    // lookup and programmerNameId do.
    uint32_t fileNameId(uint32_t vekraType) const;

    // A new record from the task allocator: the two types and the programmer's file name from
    // the module's string table (read narrow, at most 255 characters; empty when the string is
    // absent). Throws as fileNameId does, before anything is allocated; null when the allocator
    // is exhausted.
    stFlashDefine* exportRecord(uint32_t vekraType, HINSTANCE module) const;

    uint32_t devType;
    uint32_t imgType;
};
