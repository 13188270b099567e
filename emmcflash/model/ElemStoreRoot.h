// The root of one parsed definition file. Its document element decides the kind: "data" (a
// raw-program file), "patches" or "contents"; any other is refused ("image", the older layout,
// with "<image> tag no longer supported"), and so is a second document element.
//
// Callers use a root once: Parse, Visit with the completeness check, then Build, Patch or the
// build-contents queries.
#pragma once

#include "ElemStoreBuildContents.h"
#include "ElemStoreImage.h"
#include "ElemStoreRaw.h"
#include "ElemStoreRawPatches.h"

#include <memory>
#include <string_view>
#include <vector>

class CParsePartitionDef;
class CPhysicalPartition;

class CElemStoreRoot : public CElemStoreBase {
public:
    enum Kind : int32_t { KindNone = 0, KindImage = 1, KindData = 2, KindPatches = 3, KindContents = 4 };

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    // The document element's attributes go to the kind's store: none reaches the root.
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // Reads the file into the root (CParsePartitionDef::Read); failures throw the
    // CExParsePartition family. A root that held nothing before holds nothing after a bound or
    // a parser's error.
    void Parse(CParsePartitionDef& filler, Lang::String path);

    // A raw-program file appends its plan; a patch file adds nothing; a tree of the older image
    // layout (built in code) appends one plan per physical partition; any other kind throws
    // CExcElemStore(0, "Build") before the plan changes.
    void Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const;
    // A patch file adds its patches to the partition; any other kind throws (0, "Patch").
    void Patch(CPhysicalPartition& partition) const;

    // The build-contents queries; empty for any other kind.
    Lang::String GetPartitionFile(std::u16string_view base) const { return m_contents.GetPartitionFile(base); }
    Lang::String GetPartitionPatchFile(std::u16string_view base) const
    {
        return m_contents.GetPartitionPatchFile(base);
    }
    Lang::String GetFlashProgrammer() const { return m_contents.GetFlashProgrammer(); }
    Lang::String GetDloadBootImage() const { return m_contents.GetDloadBootImage(); }
    std::vector<Lang::String> GetDownloadFiles(std::u16string_view base) const
    {
        return m_contents.GetDownloadFiles(base);
    }

    CElemStoreImage m_image;
    CElemStoreRaw m_raw;
    CElemStoreRawPatches m_patches;
    CElemStoreBuildContents m_contents;
    Kind m_kind = KindNone;

private:
    // The store of the kind, null for none.
    CElemStoreBase* KindStore();
};
