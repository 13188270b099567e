#include "ElemStoreImage.h"

#include "ElemStoreVisitorBase.h"

CElemStoreBase& CElemStoreImage::AddChild(const Lang::String& tag)
{
    throw CExcElemStore(kTypeIndex, tag);
}

void CElemStoreImage::SetAttribute(const Lang::String& name, const Lang::String&)
{
    throw CExcElemStore(kTypeIndex, name);
}

void CElemStoreImage::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitor.VisitImage(m_inUse, depth);
}
