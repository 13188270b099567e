// The ESN ranges a row applies to: inclusive ranges of electronic serial numbers, kept in the
// order they were added and tested in that order.
#pragma once

#include "contract/Records.h"

#include <cstdint>
#include <vector>

// One inclusive range of ESNs.
class CESNRangeEntry {
public:
    CESNRangeEntry(uint32_t low, uint32_t high) : low(low), high(high) {}
    CESNRangeEntry(const CESNRangeEntry&) = default;
    CESNRangeEntry& operator=(const CESNRangeEntry&) = default;
    virtual ~CESNRangeEntry() = default;

    bool contains(uint32_t esn) const { return low <= esn && esn <= high; }

    uint32_t low;
    uint32_t high;
};

// A list of ranges, never empty: the default list holds every ESN.
class CESNRangeList {
public:
    CESNRangeList();
    CESNRangeList(uint32_t low, uint32_t high);
    CESNRangeList(const CESNRangeList&) = default;
    CESNRangeList& operator=(const CESNRangeList&) = default;
    virtual ~CESNRangeList() = default;

    // A new list: this list's entries followed by those of `other`; both stay unchanged.
    CESNRangeList concat(const CESNRangeList& other) const;

    // Whether an entry contains the ESN, testing the entries in list order.
    bool contains(uint32_t esn) const;

    const std::vector<CESNRangeEntry>& entries() const { return m_entries; }

    // A new record from the task allocator with one pair per entry, in list order; null when
    // the allocator is exhausted (nothing is then left allocated).
    stESNRangeList* exportRecord() const;

private:
    std::vector<CESNRangeEntry> m_entries;
};
