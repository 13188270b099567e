/*
 * Keeps the rows in one vector sorted by model id, beside an index that holds the position of each
 * id's first row. A lookup searches the index by halving and then walks the rows of the id it
 * found. Adding a row updates both vectors and both counts together, and the lookup and the bulk
 * export rely on their agreement. Exports write into records the caller provides.
 */
#include "MobileIdContainer.h"

#include "ExcpMobileIdContainer.h"

#include "com/Bstr.h"
#include "win32/modules/Resources.h"
#include "win32/text/SystemText.h"

#include <algorithm>

namespace {

// A narrow string-table text is read into a buffer of this many characters.
constexpr int narrowTextBuffer = 256;

[[noreturn]] void raise(uint32_t line)
{
    throw CExcpMobileIdContainer(MobileIdErrors::containerUnit, line);
}

// Room for one more element, so that the push_back after it cannot throw.
template<class T>
void makeRoom(std::vector<T>& v)
{
    if (v.size() == v.capacity()) {
        // Doubling keeps appends cheap on average, which reserving one element at a time would
        // not; a full vector of 16 grows to 32.
        v.reserve(std::max<size_t>(16, 2 * v.size()));
    }
}

// The server's string `id` read narrow into 256 characters, as a BSTR (empty when absent).
BSTR narrowName(uint32_t id)
{
    char text[narrowTextBuffer];
    // The returned length leaves out the terminator, so at most 255 characters reach the
    // conversion.
    int length = LoadStringA(nullptr, id, text, narrowTextBuffer);
    std::u16string wide = platform::fromAnsi(std::string_view(text, static_cast<size_t>(length > 0 ? length : 0)));
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

} // namespace

void MobileIdContainer::add(const Mem::SharedPointer<CMobileId>& row)
{
    bool firstOfId = true;
    if (m_rowCount > 0) {
        uint32_t last = m_rows.back()->nID;
        if (row->nID < last) {
            raise(MobileIdErrors::lineOutOfOrder);
        }
        // An equal id is accepted and adds a row without a new index entry: ids 5, 5, 9 give
        // m_keyIndex 0, 2 and m_distinctCount 2.
        firstOfId = row->nID > last;
    }
    // Both reservations come before the first push_back, so running out of memory leaves rows,
    // index and counts as they were.
    makeRoom(m_rows);
    if (firstOfId) {
        makeRoom(m_keyIndex);
    }
    m_rows.push_back(row);
    if (firstOfId) {
        m_keyIndex.push_back(static_cast<int32_t>(m_rowCount));
        ++m_distinctCount;
    }
    ++m_rowCount;
}

const CMobileId& MobileIdContainer::get(int32_t position) const
{
    if (position < 0 || position >= static_cast<int32_t>(m_rowCount)) {
        raise(MobileIdErrors::linePositionOutOfRange);
    }
    return *m_rows[static_cast<size_t>(position)];
}

int32_t MobileIdContainer::find(uint32_t nID, uint32_t esn) const
{
    // The first distinct id not smaller than nID; low stays on the last entry when every id
    // is smaller, which the id test below then refuses.
    int32_t low = 0;
    if (m_distinctCount >= 2) {
        int32_t high = m_distinctCount - 1;
        while (low < high) {
            int32_t middle = low + (high - low) / 2;
            // With ids 5, 9, 12 and nID 9, middle 1 is not smaller, so high becomes 1; middle 0 is
            // smaller, so low becomes 1 and the search ends there.
            if (m_rows[static_cast<size_t>(m_keyIndex[static_cast<size_t>(middle)])]->nID < nID) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
    }
    // True only when the index is empty; it must come before the index is read below.
    if (low >= m_distinctCount) {
        raise(MobileIdErrors::lineEmptyTable);
    }
    uint32_t position = static_cast<uint32_t>(m_keyIndex[static_cast<size_t>(low)]);
    if (m_rows[position]->nID != nID) {
        raise(MobileIdErrors::lineUnknownModel);
    }
    // Rows of one id are adjacent because add keeps the order, so the walk can stop at the next
    // id. Where ranges overlap, the earlier row wins.
    for (; position < m_rowCount && m_rows[position]->nID == nID; ++position) {
        if (m_rows[position]->containsEsn(esn)) {
            return static_cast<int32_t>(position);
        }
    }
    raise(MobileIdErrors::lineEsnNotCovered);
}

int32_t MobileIdContainer::exportRange(uint32_t iStart, uint32_t nEntries, MobileId* pIDs, uint32_t* pnFetched,
                                       uint32_t copyFlags) const
{
    uint32_t fetched = 0;
    // With 10 rows, iStart 8 and nEntries 5, two records are written and the answer is 1. A start
    // past the end writes none.
    for (uint32_t position = iStart; position < m_rowCount && fetched < nEntries; ++position, ++fetched) {
        const CMobileId& row = *m_rows[position];
        MobileId& record = pIDs[fetched];
        record.nID = row.nID;
        record.Name = narrowName(row.nameId);
        record.vekraType = row.vekraType;
        record.form = row.form;
        MobileIdCopy::fillParts(record, row, copyFlags, nullptr);
    }
    if (pnFetched) {
        *pnFetched = fetched;
    }
    return fetched == nEntries ? 0 : 1;
}

void MobileIdContainer::clear()
{
    m_rows.clear();
    m_keyIndex.clear();
    // The counts must be reset with the vectors: add calls back() on m_rows whenever m_rowCount is
    // above 0.
    m_distinctCount = 0;
    m_rowCount = 0;
}

void MobileIdCopy::fillParts(MobileId& record, const CMobileId& row, uint32_t copyFlags, HINSTANCE module)
{
    record.pESN = (copyFlags & esnRanges) ? row.exportEsnList() : nullptr;
    record.pSP = (copyFlags & spProperties) ? row.exportSpProperties() : nullptr;
    record.pDL = (copyFlags & dlProperties) ? row.exportDlProperties() : nullptr;
    record.pFlash = (copyFlags & flashDefine) ? row.exportFlashDefine(module) : nullptr;
    record.pBanned = (copyFlags & bannedCmds) ? row.exportBannedCmds() : nullptr;
}
