// Definition files of the eMMC program: the input is a raw-program, patch or build-contents
// document, read into the element store as the program reads it, checked for completeness,
// listed, and turned into the raw plan (a raw-program file builds it, a patch file patches a
// plan); nothing is written. A build-contents file answers the program's queries.
//
// Checked besides the sanitizers: every run ends in success or in one of the store's, the
// parser's or the check's own failures, and a parse failure carries a message.
#include "XmlFileTarget.h"

#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ExVisitor.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"
#include "PhysicalPartitionRaw.h"
#include "ReportSpaceAllocator.h"

#include <memory>
#include <string>
#include <vector>

namespace {

ZelkTest::TempFolder* folder = nullptr;

// Formats every line it is given and keeps a count, so that nothing is optimised away.
class CountingSink : public CReportSpaceAllocator {
public:
    void Report(const Lang::String& text) override { units += text.size(); }
    size_t units = 0;

protected:
    int32_t ReportFormatted(const Lang::String& line) override
    {
        units += line.size();
        return 0;
    }
};

void run(CElemStoreRoot& root)
{
    CParsePartitionDef walker;
    root.Parse(walker, folder->windows("definition.xml"));
    CountingSink sink;
    CElemStoreVisitorCheck visitor(&sink);
    root.Visit(visitor, 0);

    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    if (root.m_kind == CElemStoreRoot::KindData) {
        root.Build(plan);
        Fuzz::check(plan.size() == 1, "a raw-program file builds one plan");
        root.Patch(*plan[0]); // refused: not a patch file
    }
    CPhysicalPartitionRaw patched;
    if (root.m_kind == CElemStoreRoot::KindPatches) {
        root.Patch(patched);
    }
    for (const auto& partition : plan) {
        partition->Dump(sink);
        (void)partition->GetOperationCount();
    }
    patched.Dump(sink);

    const std::u16string base = u"D:\\images\\contents.xml";
    (void)root.GetPartitionFile(base);
    (void)root.GetPartitionPatchFile(base);
    (void)root.GetFlashProgrammer();
    (void)root.GetDloadBootImage();
    (void)root.GetDownloadFiles(base);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = &Fuzz::setUpXmlFileTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    folder->write("definition.xml", Fuzz::bytes(data, size));
    CElemStoreRoot root;
    try {
        run(root);
    } catch (const CExParsePartition& e) {
        Fuzz::check(!e.GetMessage().empty(), "a parse failure without a message");
    } catch (const CExVisitor& e) {
        Fuzz::check(!e.m_message.empty(), "a failed check without a message");
    } catch (const CExcElemStore&) {
        // A plan asked of the wrong kind of file.
    }
    return 0;
}
