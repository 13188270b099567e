// Helpers of the mobile identification tests: records freed the way a client frees them, and
// rows made from short descriptions.
#pragma once

#include "MobileId.h"
#include "contract/Records.h"

#include "com/Bstr.h"
#include "com/rpc/Codec.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace MobileIdTest {

// Records that free themselves.
class Records {
public:
    explicit Records(size_t count) : m_records(count) {}
    ~Records()
    {
        for (auto& r : m_records) {
            FreeMobileId(r);
        }
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    MobileId* data() { return m_records.data(); }
    MobileId& operator[](size_t i) { return m_records[i]; }

private:
    std::vector<MobileId> m_records;
};

// A record part freed at the end of a scope.
template<class Record>
class Exported {
public:
    explicit Exported(Record* record) : m_record(record) {}
    ~Exported() { Com::Rpc::Codec<Record*>::destroy(m_record); }
    Exported(const Exported&) = delete;
    Exported& operator=(const Exported&) = delete;

    Record* operator->() const { return m_record; }
    Record* get() const { return m_record; }

private:
    Record* m_record;
};

template<class Record>
Exported(Record*) -> Exported<Record>;

inline std::u16string textOf(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

struct Combination {
    uint32_t vekraType, devType, imgType;
};

// The first chip family, device and image type whose table entry names a programmer (or,
// with `withProgrammer` false, names none).
inline Combination findCombination(bool withProgrammer)
{
    for (uint32_t v = 1; v <= 69; ++v) {
        for (uint32_t d = 1; d <= 2; ++d) {
            for (uint32_t i = 1; i <= 5; ++i) {
                if ((CFlashPrgId::lookup(v, d, i) != CFlashPrgId::noProgrammer) == withProgrammer) {
                    return {v, d, i};
                }
            }
        }
    }
    return {0, 0, 0};
}

// A row of model `nID` (name id 1000 + nID) with the ranges given (none: the default list),
// the DL and SP ids given, no banned commands, and a flash define that resolves to a
// programmer; with `flashResolves` false its chip family is 0, outside the programmer table.
inline CMobileId* makeRow(uint32_t nID, const Ranges& ranges = {}, std::initializer_list<int32_t> dlIds = {},
                          std::initializer_list<int32_t> spIds = {}, bool flashResolves = true)
{
    auto* list = new CESNRangeList;
    if (ranges.size() > 0) {
        CESNRangeList joined(ranges[0].first, ranges[0].second);
        for (size_t i = 1; i < ranges.size(); ++i) {
            joined = joined.concat(CESNRangeList(ranges[i].first, ranges[i].second));
        }
        *list = joined;
    }
    CDLProperty dl;
    for (int32_t id : dlIds) {
        dl.merge(CDLProperty(id));
    }
    CSPProperty sp;
    for (int32_t id : spIds) {
        sp.merge(CSPProperty(id));
    }
    Combination flash = findCombination(true);
    return new CMobileId(nID, 1000 + nID, flashResolves ? flash.vekraType : 0, 1, list, new CSPPropSet(sp),
                         new CDLPropSet(dl), new CFlashDefine(flash.devType, flash.imgType), new CBannedCmdSet);
}

} // namespace MobileIdTest
