/*
 * Checks that each visited element had its required attributes, judging by presence flags and not
 * by values. Each Visit operation lists its flags with a message, and require throws CExVisitor
 * for the first one missing, which ends the walk. Text lines are not checked but passed to the
 * report sink.
 */
#include "ElemStoreVisitorCheck.h"

#include <initializer_list>
#include <utility>

namespace {

// Throws the message of the first flag that is false.
void require(std::initializer_list<std::pair<bool, const char16_t*>> checks)
{
    // List order decides the message: a program lacking both filename and offset is reported as
    // "program / filename not set".
    for (const auto& [present, message] : checks) {
        if (!present) {
            throw CExVisitor(message);
        }
    }
}

} // namespace

void CElemStoreVisitorCheck::VisitImage(bool inUse, int32_t)
{
    require({{inUse, u"image element not initialized"}});
}

void CElemStoreVisitorCheck::VisitPhysicalPartition(bool numberSet, uint32_t, int32_t)
{
    require({{numberSet, u"physical_partition / number not set"}});
}

void CElemStoreVisitorCheck::VisitPrimary(bool, bool bootableSet, uint32_t, bool orderSet, bool, bool, uint32_t,
                                          bool sizeSet, uint32_t, bool typeSet, int32_t)
{
    // The readonly flag is left unnamed in the parameters and is not required, so a primary
    // element without it passes.
    require({{bootableSet, u"primary / bootable not set"},
             {orderSet, u"primary / order not set"},
             {sizeSet, u"primary / size not set"},
             {typeSet, u"primary / type not set"}});
}

void CElemStoreVisitorCheck::VisitExtended(uint32_t, bool orderSet, bool, bool, uint32_t, bool sizeSet, uint32_t,
                                           bool typeSet, int32_t)
{
    // As for a primary element, a missing readonly is accepted; there is no bootable flag here.
    require({{orderSet, u"extended / order not set"},
             {sizeSet, u"extended / size not set"},
             {typeSet, u"extended / type not set"}});
}

void CElemStoreVisitorCheck::VisitFile(Lang::String, bool nameSet, uint32_t, bool offsetSet, int32_t)
{
    require({{nameSet, u"file / name not set"}, {offsetSet, u"file / offset not set"}});
}

void CElemStoreVisitorCheck::VisitData(bool inUse, int32_t)
{
    require({{inUse, u"data element not initialized"}});
}

void CElemStoreVisitorCheck::VisitProgram(bool startSectorSet, bool sectorCountSet, bool fileNameSet,
                                          bool fileSectorOffsetSet, int32_t)
{
    // All four are needed even when the value is zero: a file sector offset of 0 passes only if
    // the attribute was written.
    require({{startSectorSet, u"program / start_sector not set"},
             {sectorCountSet, u"program / num_sectors not set"},
             {fileNameSet, u"program / filename not set"},
             {fileSectorOffsetSet, u"program / offset not set"}});
}

void CElemStoreVisitorCheck::VisitPatch(bool byteOffsetSet, bool fileNameSet, bool sizeSet, bool startSectorSet,
                                        bool valueSet, int32_t)
{
    require({{byteOffsetSet, u"raw patch / byte offset not set"},
             {fileNameSet, u"raw patch / filename not set"},
             {sizeSet, u"raw patch / patch size not set"},
             {startSectorSet, u"raw patch / start sector not set"},
             {valueSet, u"raw patch / patch value not set"}});
}

void CElemStoreVisitorCheck::VisitText(const Lang::String& line)
{
    // Both constructors replace a missing sink with m_null, so the pointer is not null here. A
    // sink given by the caller is not owned and must outlive this visitor.
    m_report->Report(line);
}

void CElemStoreVisitorCheck::VisitZeroOut(bool startSectorSet, bool sectorCountSet, bool startSectorOptional, int32_t)
{
    // The visited element can waive its start sector through startSectorOptional; the sector count
    // has no such waiver.
    require({{startSectorSet || startSectorOptional, u"zeroout / start_sector not set"},
             {sectorCountSet, u"zeroout / num_partition_sectors not set"}});
}
