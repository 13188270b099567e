/*
 * Dispatches one parsed document to the store of its kind. AddChild fixes the kind from the
 * document element, and Visit, Sort, Build and Patch then act on that kind alone. Visit and Sort
 * therefore throw on a root that has not been given a document element.
 */
#include "ElemStoreRoot.h"

#include "PhysicalPartition.h"

CElemStoreBase& CElemStoreRoot::AddChild(const Lang::String& tag)
{
    static const struct {
        const char16_t* tag;
        Kind kind;
    } documents[] = {{u"data", KindData}, {u"patches", KindPatches}, {u"contents", KindContents}};

    // Tested ahead of the table so that this tag gets its own message; other refused tags are
    // reported by their name.
    if (ElemStoreNameEquals(u"image", tag)) {
        throw CExcElemStore(0, u"<image> tag no longer supported");
    }
    for (const auto& document : documents) {
        if (!ElemStoreNameEquals(document.tag, tag)) {
            continue;
        }
        bool& inUse = document.kind == KindData      ? m_raw.m_inUse
                      : document.kind == KindPatches ? m_patches.m_inUse
                                                     : m_contents.m_inUse;
        // Leaving the loop reaches the throw below with nothing changed, so "patches" after "data"
        // is refused like an unknown tag and the first document stays selected.
        if (m_kind != KindNone || inUse) {
            break;
        }
        inUse = true;
        m_kind = document.kind;
        return *KindStore();
    }
    throw CExcElemStore(0, tag);
}

void CElemStoreRoot::SetAttribute(const Lang::String& name, const Lang::String&)
{
    throw CExcElemStore(0, name);
}

CElemStoreBase* CElemStoreRoot::KindStore()
{
    switch (m_kind) {
    case KindImage: return &m_image;
    case KindData: return &m_raw;
    case KindPatches: return &m_patches;
    case KindContents: return &m_contents;
    case KindNone: break;
    }
    return nullptr;
}

void CElemStoreRoot::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    CElemStoreBase* store = KindStore();
    if (!store) {
        throw CExcElemStore(0, u"Visit");
    }
    // Each level adds one: a root visited at depth 0 visits its patches store at 1, which visits
    // each patch at 2.
    store->Visit(visitor, depth + 1);
}

void CElemStoreRoot::Sort()
{
    CElemStoreBase* store = KindStore();
    if (!store) {
        throw CExcElemStore(0, u"Sort");
    }
    store->Sort();
}

void CElemStoreRoot::Build(std::vector<std::unique_ptr<CPhysicalPartition>>& plan) const
{
    if (m_kind == KindData) {
        m_raw.Build(plan);
    } else if (m_kind == KindImage) {
        m_image.Build(plan);
    } else if (m_kind != KindPatches) {
        throw CExcElemStore(0, u"Build");
    }
}

void CElemStoreRoot::Patch(CPhysicalPartition& partition) const
{
    if (m_kind != KindPatches) {
        throw CExcElemStore(0, u"Patch");
    }
    m_patches.BuildPatches(partition);
}
