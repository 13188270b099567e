// How a set or list of a row becomes an exported record: a header block (a count and a
// pointer) and an array block, both from the task allocator, handed to the receiver.
#pragma once

#include "com/TaskMem.h"

#include <cstdint>

namespace RecordExport {

// Null for an empty container (nothing allocated); null when either block cannot be had (the
// header is freed again when the array fails). Otherwise the header with `nEntries` set and
// `array` pointing to the elements, converted in the container's order.
template<class Header, class Element, class Container, class Convert>
Header* exportList(const Container& items, Element* Header::*array, Convert convert)
{
    if (items.empty()) {
        return nullptr;
    }
    auto* header = static_cast<Header*>(CoTaskMemAlloc(sizeof(Header)));
    if (!header) {
        return nullptr;
    }
    auto* elements = static_cast<Element*>(CoTaskMemAlloc(sizeof(Element) * items.size()));
    if (!elements) {
        CoTaskMemFree(header);
        return nullptr;
    }
    Element* next = elements;
    for (const auto& item : items) {
        *next++ = convert(item);
    }
    header->nEntries = static_cast<uint32_t>(items.size());
    header->*array = elements;
    return header;
}

} // namespace RecordExport
