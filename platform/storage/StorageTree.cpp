/*
 * Builds, searches, copies and measures the in-memory element tree. Lookup and insertion share one
 * binary search over a storage's children, so the list must stay sorted by comesBefore and a
 * node's name must not change its place while it is in the list. Insertion does not check names;
 * checkName is a separate step.
 */
#include "storage/StorageTree.h"

#include "win32/text/NameCase.h"

#include <algorithm>

namespace platform::storage {

std::shared_ptr<Node> Node::storage(std::u16string name)
{
    auto node = std::make_shared<Node>();
    node->name = std::move(name);
    node->type = STGTY_STORAGE;
    return node;
}

std::shared_ptr<Node> Node::stream(std::u16string name)
{
    auto node = std::make_shared<Node>();
    node->name = std::move(name);
    node->type = STGTY_STREAM;
    return node;
}

HRESULT checkName(LPCOLESTR name)
{
    if (name == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    const std::u16string_view text(name);
    if (text.empty() || text.size() > maxNameUnits) {
        return STG_E_INVALIDNAME;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!') {
            return STG_E_INVALIDNAME;
        }
        // A surrogate passes only as the first half of a pair; the extra step below skips the
        // second half, which would be refused if looked at alone.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const TextCodePoint point = codePointAt(text, i);
            if (point.units != 2) {
                return STG_E_INVALIDNAME; // libgsf's names are UTF-8, which has no such unit
            }
            ++i;
        }
    }
    return S_OK;
}

bool comesBefore(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return nameKey(a) < nameKey(b);
}

namespace {

auto placeOf(const Node& storage, std::u16string_view name)
{
    return std::lower_bound(
        storage.children.begin(), storage.children.end(), name,
        [](const std::shared_ptr<Node>& child, std::u16string_view n) { return comesBefore(child->name, n); });
}

} // namespace

std::shared_ptr<Node> findChild(const Node& storage, std::u16string_view name)
{
    auto place = placeOf(storage, name);
    // The search stops at the first child that does not come before the name, so one more
    // comparison the other way proves a match. Among "b" and "aa", "B" stops at "b" and matches,
    // while "c" stops at "aa" and finds nothing.
    if (place != storage.children.end() && !comesBefore(name, (*place)->name)) {
        return *place;
    }
    return nullptr;
}

bool insertChild(Node& storage, std::shared_ptr<Node> child)
{
    auto place = placeOf(storage, child->name);
    if (place != storage.children.end() && !comesBefore(child->name, (*place)->name)) {
        return false;
    }
    storage.children.insert(place, std::move(child));
    return true;
}

void removeChild(Node& storage, const Node& child)
{
    // Matches by address, so a same-named node of a copied tree removes nothing.
    std::erase_if(storage.children, [&](const std::shared_ptr<Node>& c) { return c.get() == &child; });
}

std::shared_ptr<Node> copyTree(const Node& node)
{
    auto copy = std::make_shared<Node>();
    copy->name = node.name;
    copy->type = node.type;
    copy->bytes = node.bytes;
    copy->clsid = node.clsid;
    copy->children.reserve(node.children.size());
    for (const auto& child : node.children) {
        // Appending in the source's order keeps the copy sorted without searching.
        copy->children.push_back(copyTree(*child));
    }
    return copy;
}

uint64_t contentBytes(const Node& node)
{
    uint64_t total = node.bytes.size();
    for (const auto& child : node.children) {
        total += contentBytes(*child);
    }
    return total;
}

} // namespace platform::storage
