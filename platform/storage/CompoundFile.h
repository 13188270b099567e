// The compound file's bytes and the tree they hold, through libgsf (its reader and writer);
// element names are UTF-8 there and UTF-16 here. Private to the storage layer.
#pragma once

#include "storage/StorageTree.h"

namespace platform::storage {

// The tree of a whole compound file: S_OK; STG_E_FILEALREADYEXISTS when the bytes are no
// compound file; STG_E_DOCFILECORRUPT when they are a damaged one (truncated, elements of one
// name, storages nested deeper than maxDepth); STG_E_INSUFFICIENTMEMORY when its streams hold
// more than maxContentBytes.
HRESULT readCompoundFile(const uint8_t* data, size_t size, std::shared_ptr<Node>& root);

// The compound file of a tree: S_OK, or STG_E_INSUFFICIENTMEMORY when libgsf fails.
HRESULT writeCompoundFile(const Node& root, std::vector<uint8_t>& bytes);

// The deepest nesting of storages that a file read may have.
constexpr int maxDepth = 64;

} // namespace platform::storage
