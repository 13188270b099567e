// The in-memory tree of a compound file: storages holding elements in the compound file's
// order, streams holding bytes. Private to the storage layer; the caller holds the file's lock.
#pragma once

#include "storage/Storage.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::storage {

struct Node {
    std::u16string name;
    DWORD type = STGTY_STORAGE;                  // STGTY_STORAGE or STGTY_STREAM
    std::vector<uint8_t> bytes;                  // a stream's content
    std::vector<std::shared_ptr<Node>> children; // a storage's elements, in the file's order
    CLSID clsid{};
    // The objects open on this element in this tree (at most one: opens are exclusive).
    uint32_t openCount = 0;

    static std::shared_ptr<Node> storage(std::u16string name = {});
    static std::shared_ptr<Node> stream(std::u16string name);
};

// S_OK for a name an element may have; STG_E_INVALIDPOINTER for null, STG_E_INVALIDNAME for an
// empty or too long name, a reserved character or an unpaired surrogate.
HRESULT checkName(LPCOLESTR name);

// True when `a` comes before `b` in the compound file's order: the shorter name first, names of
// one length by their capitals. Names that are the same without regard to case are neither.
bool comesBefore(std::u16string_view a, std::u16string_view b);

// The element of that name (without regard to case), or null.
std::shared_ptr<Node> findChild(const Node& storage, std::u16string_view name);
// Puts the element in its place; false when an element of that name is there already.
bool insertChild(Node& storage, std::shared_ptr<Node> child);
void removeChild(Node& storage, const Node& child);

// A copy of the whole subtree, with nothing open in it.
std::shared_ptr<Node> copyTree(const Node& node);
// The bytes of every stream in the subtree together.
uint64_t contentBytes(const Node& node);

} // namespace platform::storage
