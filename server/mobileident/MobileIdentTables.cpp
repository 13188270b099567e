/*
 * Turns the flat model data into rows of the container. Each numbered builder passes its index to
 * build, which fetches the current source; addRow then resolves a row's slices, joins the pool
 * entries into parts and hands over the finished row. The builders must run in ascending order of
 * model id, since the container refuses an id smaller than the last one added. The source can be
 * swapped through an atomic pointer, which is read once per builder run.
 */
#include "MobileIdentTables.h"

#include "ExcpMobileIdContainer.h"
#include "ModelTableData.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace ModelTables {

namespace {

// Null selects the generated table. The pointer is borrowed, so the object behind it must outlive
// any build that reads it.
std::atomic<const ModelTableSource*> replacedSource{nullptr};

// The slice of a pool; a slice outside the pool is refused.
template<class T>
std::span<const T> sliceOf(std::span<const T> pool, Slice slice)
{
    // A slice may end exactly at the pool's end: for a pool of 10, first 8 with count 2 passes and
    // count 3 throws. The exception ends in build as E_FAIL without a text.
    if (size_t(slice.first) + slice.count > pool.size()) {
        throw std::out_of_range("a model row's slice lies outside its pool");
    }
    return pool.subspan(slice.first, slice.count);
}

template<class Set, class Ids>
Set* propertySet(std::span<const int32_t> ids)
{
    if (ids.empty()) {
        return new Set;
    }
    Ids joined;
    for (int32_t id : ids) {
        // Merging into a set drops duplicates and order, so ids 7, 3, 7 become 3, 7.
        joined.merge(Ids(id));
    }
    return new Set(joined);
}

// Steps 2 to 7 of a row: its parts, then the row, handed to the container. Every part is
// owned until the row takes it, so a failure at any step leaks nothing.
void addRow(MobileIdContainer& container, const ModelTableSource& source, const ModelRow& data)
{
    std::unique_ptr<CBannedCmdSet> banned;
    auto commands = sliceOf(source.bannedCommands, data.banned);
    if (commands.empty()) {
        banned = std::make_unique<CBannedCmdSet>();
    } else {
        CBannedCmd joined;
        for (const BannedCommand& c : commands) {
            // The flag picks the constructor; for a codeOnly entry, subsys and subsysCmd are not
            // read.
            joined.merge(c.codeOnly ? CBannedCmd(c.cmd) : CBannedCmd(c.cmd, c.subsys, c.subsysCmd));
        }
        banned = std::make_unique<CBannedCmdSet>(joined);
    }
    auto flash = std::make_unique<CFlashDefine>(data.devType, data.imgType);
    std::unique_ptr<CDLPropSet> dl(propertySet<CDLPropSet, CDLProperty>(sliceOf(source.dlIds, data.dl)));
    std::unique_ptr<CSPPropSet> sp(propertySet<CSPPropSet, CSPProperty>(sliceOf(source.spIds, data.sp)));
    std::unique_ptr<CESNRangeList> list;
    auto ranges = sliceOf(source.esnRanges, data.esn);
    if (ranges.empty()) {
        list = std::make_unique<CESNRangeList>();
    } else {
        // The join is seeded with the first range because a default list stands for every ESN and
        // not for an empty one.
        CESNRangeList joined(ranges[0].low, ranges[0].high);
        for (const EsnRange& r : ranges.subspan(1)) {
            joined = joined.concat(CESNRangeList(r.low, r.high));
        }
        list = std::make_unique<CESNRangeList>(joined);
    }
    // The row's memory is allocated before the parts are released to it; from then on the
    // row owns them, also when its construction fails.
    Mem::SharedPointer<CMobileId> row(new CMobileId(data.nID, data.nameId, data.vekraType, data.form, list.release(),
                                                    sp.release(), dl.release(), flash.release(), banned.release()));
    // If add refuses the row, the local shared pointer still holds it and releases it together
    // with its parts.
    container.add(row);
}

HRESULT build(size_t builder, MobileIdContainer& container, std::string& text)
{
    const ModelTableSource& source = currentSource();
    // Exceptions stop here and become results, so the numbered builders need no handling of their
    // own.
    try {
        for (const ModelRow& data : source.builders[builder]) {
            addRow(container, source, data);
        }
    } catch (const CExcpMobileIdContainer& e) {
        text = e.text();
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

} // namespace

const ModelTableSource& currentSource()
{
    // The acquire pairs with the release in the scope's constructor and destructor, so a thread
    // that sees a replacement also sees the data written before it was installed.
    const ModelTableSource* replaced = replacedSource.load(std::memory_order_acquire);
    return replaced ? *replaced : generatedSource();
}

// The exchange returns the source in force until now. If scope A is followed by B, ending B
// restores A and ending A restores the earlier source, so scopes must end in reverse order.
ScopedModelTableSource::ScopedModelTableSource(const ModelTableSource& source)
    : m_previous(replacedSource.exchange(&source, std::memory_order_acq_rel))
{}

ScopedModelTableSource::~ScopedModelTableSource()
{
    replacedSource.store(m_previous, std::memory_order_release);
}

} // namespace ModelTables

HRESULT CTovikMobileIdentTables::BuildTable1(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(0, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable2(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(1, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable3(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(2, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable4(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(3, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable5(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(4, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable6(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(5, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTable7(MobileIdContainer& container, std::string& text)
{
    return ModelTables::build(6, container, text);
}

HRESULT CTovikMobileIdentTables::BuildTables(MobileIdContainer& container, std::string& text)
{
    for (auto builder : {BuildTable1, BuildTable2, BuildTable3, BuildTable4, BuildTable5, BuildTable6, BuildTable7}) {
        HRESULT hr = builder(container, text);
        // Stopping at once keeps the text of the builder that failed from being overwritten by a
        // later one.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}
