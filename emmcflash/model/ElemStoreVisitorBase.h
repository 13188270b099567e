// What walks an element store: one operation per kind of element that reports itself, with
// the flags that say which of its attributes were present. The first five serve the older
// image layout; VisitText takes one line of the build-contents tree listing, its depth already
// written into it as leading "+" characters.
#pragma once

#include "Lang/String.h"

#include <cstdint>

class CElemStoreVisitorBase {
public:
    virtual ~CElemStoreVisitorBase() = default;

    virtual void VisitImage(bool inUse, int32_t depth) = 0;
    virtual void VisitPhysicalPartition(bool numberSet, uint32_t number, int32_t depth) = 0;
    virtual void VisitPrimary(bool bootable, bool bootableSet, uint32_t order, bool orderSet, bool readonly,
                              bool readonlySet, uint32_t size, bool sizeSet, uint32_t type, bool typeSet,
                              int32_t depth) = 0;
    virtual void VisitExtended(uint32_t order, bool orderSet, bool readonly, bool readonlySet, uint32_t size,
                               bool sizeSet, uint32_t type, bool typeSet, int32_t depth) = 0;
    virtual void VisitFile(Lang::String name, bool nameSet, uint32_t offset, bool offsetSet, int32_t depth) = 0;
    virtual void VisitData(bool inUse, int32_t depth) = 0;
    virtual void VisitProgram(bool startSectorSet, bool sectorCountSet, bool fileNameSet, bool fileSectorOffsetSet,
                              int32_t depth) = 0;
    virtual void VisitPatch(bool byteOffsetSet, bool fileNameSet, bool sizeSet, bool startSectorSet, bool valueSet,
                            int32_t depth) = 0;
    virtual void VisitText(const Lang::String& line) = 0;
    virtual void VisitZeroOut(bool startSectorSet, bool sectorCountSet, bool startSectorOptional, int32_t depth) = 0;
};
