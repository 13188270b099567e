/*
 * Supplies the shared pieces of the element tree: the store for ignored elements, the ASCII
 * case-folding name comparison and the lines of the listing.
 */
#include "ElemStoreBase.h"

CElemStoreBase::~CElemStoreBase() = default;

void CElemStoreBase::SetText(const Lang::String&) {}

CElemStoreNull::~CElemStoreNull()
{
    // Each node's children move to the pending list before the node is freed, so its own
    // destructor finds nothing to do. Letting the vectors free themselves would recurse once per
    // nesting level and could exhaust the stack.
    ElemStoreIgnored pending = std::move(m_ignored);
    while (!pending.empty()) {
        const std::unique_ptr<CElemStoreNull> last = std::move(pending.back());
        pending.pop_back();
        for (auto& child : last->m_ignored) {
            pending.push_back(std::move(child));
        }
        last->m_ignored.clear();
    }
}

CElemStoreBase& CElemStoreNull::AddChild(const Lang::String&)
{
    return ElemStoreIgnore(m_ignored);
}

namespace {

char16_t foldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

} // namespace

bool ElemStoreNameEquals(std::u16string_view known, std::u16string_view name)
{
    if (known.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < known.size(); ++i) {
        if (foldAscii(known[i]) != foldAscii(name[i])) {
            return false;
        }
    }
    return true;
}

CElemStoreBase& ElemStoreIgnore(ElemStoreIgnored& ignored)
{
    return *ignored.emplace_back(std::make_unique<CElemStoreNull>());
}

Lang::String ElemStoreListingLine(int32_t depth, std::u16string_view label)
{
    // A negative depth counts as 0; depth 2 with "build" gives "++build".
    Lang::String line(depth > 0 ? size_t(depth) : 0, u'+');
    line += label;
    return line;
}
