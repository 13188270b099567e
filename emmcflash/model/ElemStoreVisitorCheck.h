// The completeness check: walks a parsed definition file and throws CExVisitor at the first
// element that lacks a required attribute ("program / start_sector not set"). The lines of the
// build-contents tree listing go to a report sink: the one given, or a sink of its own that
// discards them.
#pragma once

#include "ElemStoreVisitorBase.h"
#include "ExVisitor.h"
#include "ReportSpaceAllocator.h"

class CElemStoreVisitorCheck : public CElemStoreVisitorBase {
public:
    CElemStoreVisitorCheck() : m_report(&m_null) {}
    explicit CElemStoreVisitorCheck(CReportSpaceAllocator* report) : m_report(report ? report : &m_null) {}
    CElemStoreVisitorCheck(const CElemStoreVisitorCheck&) = delete;
    CElemStoreVisitorCheck& operator=(const CElemStoreVisitorCheck&) = delete;

    void VisitImage(bool inUse, int32_t depth) override;
    void VisitPhysicalPartition(bool numberSet, uint32_t number, int32_t depth) override;
    void VisitPrimary(bool bootable, bool bootableSet, uint32_t order, bool orderSet, bool readonly, bool readonlySet,
                      uint32_t size, bool sizeSet, uint32_t type, bool typeSet, int32_t depth) override;
    void VisitExtended(uint32_t order, bool orderSet, bool readonly, bool readonlySet, uint32_t size, bool sizeSet,
                       uint32_t type, bool typeSet, int32_t depth) override;
    void VisitFile(Lang::String name, bool nameSet, uint32_t offset, bool offsetSet, int32_t depth) override;
    void VisitData(bool inUse, int32_t depth) override;
    void VisitProgram(bool startSectorSet, bool sectorCountSet, bool fileNameSet, bool fileSectorOffsetSet,
                      int32_t depth) override;
    void VisitPatch(bool byteOffsetSet, bool fileNameSet, bool sizeSet, bool startSectorSet, bool valueSet,
                    int32_t depth) override;
    void VisitText(const Lang::String& line) override;
    void VisitZeroOut(bool startSectorSet, bool sectorCountSet, bool startSectorOptional, int32_t depth) override;

private:
    CReportNull m_null;
    CReportSpaceAllocator* m_report;
};
