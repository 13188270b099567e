// A stand-in for the device-management library: fixed lists whose releases it counts, and a
// parse that compares texts. ZELK_FIXTURE_NoModem leaves GetPortListModem out,
// ZELK_FIXTURE_NoParseVec DeviceParseVec.
#include "contract/DevMgmt.h"

#include <atomic>
#include <string>
#include <vector>

#ifdef ZELK_FIXTURE_MissingDependency
extern "C" int zelkDevMgmtDependency();
#endif

namespace {

std::atomic<int> outstanding{0};

struct FixtureList : DevMgmtPortList {
    std::vector<DevMgmtPortRecord> items;
};

void release(DevMgmtPortList* list)
{
    --outstanding;
    delete static_cast<FixtureList*>(list);
}

// Kind 4: the diagnostic port; kind 8: also a port without a description; else no list.
DevMgmtPortList* list(uint32_t kind)
{
    if (kind != 4 && kind != 8) {
        return nullptr;
    }
    auto* l = new FixtureList;
    l->items.push_back({u"Brevanta USB Diag Port", u"COM7", 1});
    if (kind == 8) {
        l->items.push_back({nullptr, u"COM1", 0});
    }
    l->count = static_cast<uint32_t>(l->items.size());
    l->records = l->items.data();
    l->release = &release;
    ++outstanding;
    return l;
}

} // namespace

extern "C" {

int FixtureOutstandingLists()
{
    return outstanding;
}

DevMgmtPortList* GetPortList(GUID, uint32_t kind)
{
    return list(kind);
}

DevMgmtPortList* GetPortListCom(uint32_t kind)
{
#ifdef ZELK_FIXTURE_MissingDependency
    zelkDevMgmtDependency();
#endif
    return list(kind);
}

#ifndef ZELK_FIXTURE_NoModem
DevMgmtPortList* GetPortListModem(uint32_t kind)
{
    return list(kind);
}
#endif

RegexParseStatus DeviceParse(const char16_t* text, const char16_t* pattern, bool, RegexMatchType)
{
    return std::u16string(text) == pattern ? RegexParseMatch : RegexParseNoMatch;
}

#ifndef ZELK_FIXTURE_NoParseVec
RegexParseStatus DeviceParseVec(const char16_t*, const char16_t* const*, uint32_t count, bool, RegexMatchType)
{
    return count ? RegexParseMatch : RegexParseNoMatch;
}
#endif

} // extern "C"
