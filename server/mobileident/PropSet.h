// Property sets of a row: the DL (download) and SP property ids, each an ordered set of
// signed ids without duplicates. CDLProperty and CSPProperty are what a row's set is
// assembled from; CDLPropSet and CSPPropSet are what the row stores and exports.
#pragma once

#include "RecordExport.h"
#include "contract/Records.h"

#include <cstdint>
#include <set>

// An ordered set of property ids with the merge the builders join values with; `Tag` keeps
// the DL and SP kinds apart.
template<class Tag>
class PropertyIds {
public:
    PropertyIds() = default;
    explicit PropertyIds(int32_t id) { m_ids.insert(id); }
    PropertyIds(const PropertyIds&) = default;
    PropertyIds& operator=(const PropertyIds&) = default;
    virtual ~PropertyIds() = default;

    // Inserts every id of `other`; answers this set.
    PropertyIds& merge(const PropertyIds& other)
    {
        m_ids.insert(other.m_ids.begin(), other.m_ids.end());
        return *this;
    }

    const std::set<int32_t>& ids() const { return m_ids; }

private:
    std::set<int32_t> m_ids;
};

struct DLPropertyTag;
struct SPPropertyTag;
using CDLProperty = PropertyIds<DLPropertyTag>;
using CSPProperty = PropertyIds<SPPropertyTag>;

// The property set a row stores: a copy of the ids it was assembled from, exported as a
// `Record` (stDLProperties or stSPProperties).
template<class Tag, class Record>
class PropertySet {
public:
    PropertySet() = default;
    explicit PropertySet(const PropertyIds<Tag>& ids) : m_ids(ids.ids()) {}
    PropertySet(const PropertySet&) = default;
    PropertySet& operator=(const PropertySet&) = default;
    virtual ~PropertySet() = default;

    const std::set<int32_t>& ids() const { return m_ids; }

    // A new record from the task allocator with the ids in ascending order; null when the set
    // is empty or the allocator is exhausted (nothing is then left allocated).
    Record* exportRecord() const
    {
        return RecordExport::exportList(m_ids, &Record::entries, [](int32_t id) { return static_cast<uint32_t>(id); });
    }

private:
    std::set<int32_t> m_ids;
};

using CDLPropSet = PropertySet<DLPropertyTag, stDLProperties>;
using CSPPropSet = PropertySet<SPPropertyTag, stSPProperties>;
