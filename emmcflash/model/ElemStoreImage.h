// The document element of the older image layout, "image". The root refuses that element in a
// document, so this store stays empty; it takes no child and no attribute of its own yet
// (refused with type index 1) and reports its in-use flag when visited.
#pragma once

#include "ElemStoreBase.h"

class CElemStoreImage : public CElemStoreBase {
public:
    static constexpr uint32_t kTypeIndex = 1;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String& name, const Lang::String& value) override;
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}

    bool m_inUse = false;
};
