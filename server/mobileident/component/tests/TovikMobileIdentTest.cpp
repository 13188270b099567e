// The mobile identification component in process: its interfaces, its answers from the table
// it builds, its error information, a failing build, and Stop while other threads read.
#include "TovikMobileIdent.h"
#include "ModelTableData.h"

#include "com/Ref.h"
#include "com/TaskMem.h"
#include "com/rpc/Connection.h"
#include "contract/Records.h"
#include "testing/TempFolder.h"
#include "win32/modules/Resources.h"
#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace TovikMobileIdentTest_test {

// The reference comes back null when creation fails, so callers assert on it before use; the
// optional out parameter tells them which failure it was.
Com::Ref<ITovikMobileIdent> create(HRESULT* result = nullptr)
{
    Com::Ref<ITovikMobileIdent> object;
    HRESULT hr = CTovikMobileIdent::CreateInstance(&object);
    if (result) {
        *result = hr;
    }
    return object;
}

using Com::query;

std::u16string textOf(BSTR text)
{
    // A null BSTR and an empty one both read as an empty string here, so tests that must tell them
    // apart compare the pointer itself.
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

// The thread's error information as (source, description); both empty when there is none.
std::pair<std::u16string, std::u16string> takeErrorInfo()
{
    Com::Ref<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so each failure can be read
    // once; a second call without a new failure returns the empty pair. S_FALSE means that there
    // was none.
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return {};
    }
    BSTR source = nullptr;
    BSTR description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    // Copies are made first because both BSTRs belong to the caller and are freed below.
    std::pair<std::u16string, std::u16string> out{textOf(source), textOf(description)};
    SysFreeString(source);
    SysFreeString(description);
    return out;
}

constexpr const char16_t* progId = u"Brevanta.TovikMobileIdent.1";

// The class's ProgID in the registry of a state root of the test's own.
class RegisteredClass {
public:
    RegisteredClass()
    {
        HKEY key = nullptr;
        // m_root is constructed before this body runs, so the key is already written beneath the
        // test's own root and not in the machine's registry.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}\\ProgID", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::u16string value(progId);
        // The size of a REG_SZ value is in bytes and includes the terminator: 27 characters plus
        // one, times two, gives 56.
        EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

private:
    ZelkTest::StateRoot m_root;
};

// A model id with one row holding the default list, and one with two rows.
struct KnownIds {
    // Zero means that no such id was found.
    ULONG single = 0, doubled = 0;
};

// Finds ids by comparing each row with its neighbours, which is enough because the table accepts
// rows only in ascending id order, so rows of one id lie side by side.
KnownIds knownIds(ITovikMobileIdent* object)
{
    ULONG count = 0;
    object->get_DeviceCount(&count);
    std::vector<MobileId> all(count);
    ULONG fetched = 0;
    // Flag 1 asks for the ESN lists alone, the only part that the search below looks at.
    object->CoBulkStructCopy(0, count, all.data(), &fetched, 1);
    KnownIds ids;
    for (size_t i = 0; i < fetched; ++i) {
        // The bounds are tested first, so the first row has no previous and the last fetched row
        // has no next.
        bool sameAsNext = i + 1 < fetched && all[i + 1].nID == all[i].nID;
        bool sameAsPrevious = i > 0 && all[i - 1].nID == all[i].nID;
        // The default list is a single range from 0 to 0xFFFFFFFF, so an id found here answers for
        // whatever ESN a test passes. The test on ids.single keeps the first match.
        if (!sameAsNext && !sameAsPrevious && all[i].pESN && all[i].pESN->nEntries == 1 &&
            all[i].pESN->pair[0].esnLow == 0 && all[i].pESN->pair[0].esnHigh == 0xFFFFFFFF && !ids.single) {
            ids.single = all[i].nID;
        }
        // Taken at the first row whose successor has the same id; later repeats are ignored.
        if (sameAsNext && !ids.doubled) {
            ids.doubled = all[i].nID;
        }
    }
    for (auto& r : all) {
        FreeMobileId(r);
    }
    return ids;
}

TEST(TovikMobileIdent, InterfacesNameAndComponentAnswers)
{
    auto object = create();
    ASSERT_TRUE(object);
    // The object's identity is its ITovikMobileIdent.
    auto unknown = query<IUnknown>(object.get());
    // COM compares objects by their IUnknown pointer. The casts to void* compare the raw
    // addresses, which agree because ITovikMobileIdent is the first entry of the COM map.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(object.get()));
    auto component = query<ITovikComponent>(object.get());
    ASSERT_TRUE(component);
    auto support = query<ISupportErrorInfo>(object.get());
    ASSERT_TRUE(support);
    // The extension interface is not in the COM map, so the query yields an empty reference.
    EXPECT_FALSE(query<ITovikMobileIdentExtension>(object.get()));

    struct Case {
        IID iid;
        HRESULT expected;
    };
    // S_FALSE is a success code too, so the exact value is compared; a SUCCEEDED test would accept
    // both answers.
    for (const auto& c : {Case{IID_ITovikMobileIdent, S_OK}, Case{IID_ITovikComponent, S_FALSE},
                          Case{IID_ISupportErrorInfo, S_FALSE}, Case{IID_ITovikMobileIdentExtension, S_FALSE}}) {
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), c.expected);
    }

    BSTR name = nullptr;
    EXPECT_EQ(component->get_Name(&name), S_OK);
    EXPECT_EQ(textOf(name), u"TovikMobileIdent");
    SysFreeString(name);
    EXPECT_EQ(component->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(component->TimerProcedure(0, 0), E_NOTIMPL);
    enComponentCat category{};
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accServer);

    // Null out pointers.
    EXPECT_EQ(object->GetDeviceMobileId(1, 0, 31, nullptr), E_POINTER);
    EXPECT_EQ(object->get_DeviceCount(nullptr), E_POINTER);
    EXPECT_EQ(object->CoBulkStructCopy(0, 1, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(object->GetFlashPrgDescList(nullptr), E_POINTER);
    EXPECT_EQ(object->GetFlashPrgName(0, nullptr), E_POINTER);
}

TEST(TovikMobileIdent, DeviceRecordsByFlags)
{
    auto object = create();
    ASSERT_TRUE(object);
    KnownIds ids = knownIds(object.get());
    ASSERT_NE(ids.single, 0u);

    MobileId plain{};
    // With no flags only the id, name, type and form are filled, and all five part pointers stay
    // null. The ESN is arbitrary, since the row's single range covers every value.
    ASSERT_EQ(object->GetDeviceMobileId(ids.single, 0xABCDEF01, 0, &plain), S_OK);
    EXPECT_EQ(plain.nID, ids.single);
    EXPECT_FALSE(textOf(plain.Name).empty());
    EXPECT_NE(plain.vekraType, 0u);
    EXPECT_NE(plain.form, 0u);
    EXPECT_EQ(plain.pESN, nullptr);
    EXPECT_EQ(plain.pSP, nullptr);
    EXPECT_EQ(plain.pDL, nullptr);
    EXPECT_EQ(plain.pFlash, nullptr);
    EXPECT_EQ(plain.pBanned, nullptr);

    // With every part, the same as the copy of that row.
    MobileId full{};
    // 31 is 1 + 2 + 4 + 8 + 16, one bit for each of the five optional parts.
    ASSERT_EQ(object->GetDeviceMobileId(ids.single, 0, 31, &full), S_OK);
    ASSERT_NE(full.pESN, nullptr);
    ASSERT_NE(full.pFlash, nullptr);
    EXPECT_EQ(textOf(full.Name), textOf(plain.Name));
    EXPECT_FALSE(textOf(full.pFlash->flashPrgName).empty());
    FreeMobileId(plain);
    FreeMobileId(full);

    // The two rows of an id split the ESNs between them.
    MobileId low{}, high{};
    // ESN 0 and ESN 0xFFFFFFFF are the two ends of the range, so each lookup must land on a
    // different row of the same id. The differing names below confirm that two rows answered.
    ASSERT_EQ(object->GetDeviceMobileId(ids.doubled, 0, 1, &low), S_OK);
    ASSERT_EQ(object->GetDeviceMobileId(ids.doubled, 0xFFFFFFFF, 1, &high), S_OK);
    ASSERT_TRUE(low.pESN && high.pESN);
    EXPECT_EQ(low.pESN->pair[0].esnLow, 0u);
    // The upper bound is read from the last pair, as a row may hold several ranges.
    EXPECT_EQ(high.pESN->pair[high.pESN->nEntries - 1].esnHigh, 0xFFFFFFFFu);
    EXPECT_NE(textOf(low.Name), textOf(high.Name));
    FreeMobileId(low);
    FreeMobileId(high);
}

TEST(TovikMobileIdent, FailedLookupsReportTheTableTextWithTheProgIdAsSource)
{
    auto object = create();
    ASSERT_TRUE(object);
    {
        // Without the class registered, the source is empty.
        MobileId record{};
        // This lookup must come before the class is registered below. The same object later
        // reports the ProgID, which shows that the source is not fixed when the object is created.
        EXPECT_EQ(object->GetDeviceMobileId(0, 0, 31, &record), E_FAIL);
        EXPECT_EQ(takeErrorInfo(), (std::pair<std::u16string, std::u16string>{u"", u"MobileIdContainer(191)"}));
    }
    RegisteredClass registered;
    struct Case {
        ULONG nID;
        std::u16string description;
    };
    // None of these ids has a row, so all three give the text for an unknown id, whatever the ESN.
    for (const auto& c : {Case{0, u"MobileIdContainer(191)"}, Case{28, u"MobileIdContainer(191)"},
                          Case{4073, u"MobileIdContainer(191)"}}) {
        MobileId record{};
        // A nonzero id makes the comparison below meaningful: the failing call has to clear the
        // record itself, and an untouched one would still hold 77.
        record.nID = 77;
        EXPECT_EQ(object->GetDeviceMobileId(c.nID, 0, 31, &record), E_FAIL);
        EXPECT_EQ(takeErrorInfo(), (std::pair<std::u16string, std::u16string>{progId, c.description}));
        MobileId zero{};
        // A failed lookup leaves every field zero, so the caller has nothing to free.
        EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0) << c.nID;
    }
    auto component = query<ITovikComponent>(object.get());
    EXPECT_EQ(component->Stop(), S_OK);
    MobileId record{};
    // Id 1 has a row in a full table, so the failure comes from Stop alone. The text also changes
    // from 191 to 196, which separates an empty table from an unknown id.
    EXPECT_EQ(object->GetDeviceMobileId(1, 0, 31, &record), E_FAIL);
    EXPECT_EQ(takeErrorInfo().second, u"MobileIdContainer(196)");
}

TEST(TovikMobileIdent, BulkCopies)
{
    auto object = create();
    ASSERT_TRUE(object);
    ULONG count = 0;
    ASSERT_EQ(object->get_DeviceCount(&count), S_OK);
    // This counts rows, not distinct ids: an id with two rows counts twice.
    EXPECT_EQ(count, 329u);
    struct Case {
        ULONG iStart, nEntries;
        HRESULT result;
        ULONG fetched;
    };
    // S_OK means that as many rows were copied as were asked for, and S_FALSE that the table ended
    // first. With 329 rows, a request for 5 from 327 gets rows 327 and 328, so 2 and S_FALSE. A
    // request for nothing is complete and answers S_OK.
    const Case cases[] = {
        {0, count, S_OK, count}, {0, count + 1, S_FALSE, count}, {count, 1, S_FALSE, 0},
        {0, 0, S_OK, 0},         {count - 2, 5, S_FALSE, 2},     {10, 3, S_OK, 3},
    };
    for (const auto& c : cases) {
        // The spare element keeps data() from being null when nothing is asked for.
        std::vector<MobileId> records(c.nEntries + 1);
        // A value that no case expects shows that the count is written every time, including when
        // it is zero.
        ULONG fetched = 12345;
        EXPECT_EQ(object->CoBulkStructCopy(c.iStart, c.nEntries, records.data(), &fetched, 31), c.result)
            << c.iStart << "+" << c.nEntries;
        EXPECT_EQ(fetched, c.fetched) << c.iStart << "+" << c.nEntries;
        // Freeing the whole vector also covers the elements that were not filled, which are still
        // zero from their construction.
        for (auto& r : records) {
            FreeMobileId(r);
        }
    }
}

TEST(TovikMobileIdent, FlashProgrammerNamesAndDescriptions)
{
    auto object = create();
    ASSERT_TRUE(object);
    StringVector list{};
    ASSERT_EQ(object->GetFlashPrgDescList(&list), S_OK);
    ASSERT_EQ(list.nEntries, 87u);
    for (ULONG i = 0; i < 87; ++i) {
        // Descriptions are string resources numbered 3000 plus the programmer, from 3000 to 3086.
        auto expected = platform::resources::findString(nullptr, 3000 + i);
        ASSERT_TRUE(expected);
        EXPECT_EQ(textOf(list.text[i]), *expected) << i;
    }
    EXPECT_EQ(textOf(list.text[14]), u"Reserved (1)");
    FreeStringVector(list);

    auto nameOf = [&](ULONG programmer) {
        BSTR name = nullptr;
        EXPECT_EQ(object->GetFlashPrgName(programmer, &name), S_OK) << programmer;
        std::u16string out = textOf(name);
        SysFreeString(name);
        return out;
    };
    EXPECT_EQ(nameOf(0), *platform::resources::findString(nullptr, 2000));
    // Programmers 56 and 57 share their names with 52 and 53. File name resources therefore do not
    // simply follow the programmer number: 86 uses 2084, not 2086.
    EXPECT_EQ(nameOf(56), nameOf(52));
    EXPECT_EQ(nameOf(57), nameOf(53));
    EXPECT_EQ(nameOf(86), *platform::resources::findString(nullptr, 2084));
    // 87 is the first number past the end, and 0xFFFFFFFF would pass an upper bound check if it
    // were compared as a signed -1.
    for (ULONG outside : {87u, 88u, 0xFFFFFFFFu}) {
        // A made-up pointer that is only compared, never read or freed; it shows that a failure
        // leaves the caller's variable alone.
        BSTR untouched = reinterpret_cast<BSTR>(0x1234);
        EXPECT_EQ(object->GetFlashPrgName(outside, &untouched), E_FAIL);
        EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1234));
        EXPECT_EQ(takeErrorInfo(), (std::pair<std::u16string, std::u16string>{}));
    }
}

TEST(TovikMobileIdent, ExhaustedAllocator)
{
    auto object = create();
    ASSERT_TRUE(object);
    {
        // The description array itself: an empty list and E_OUTOFMEMORY.
        StringVector list{7, reinterpret_cast<BSTR*>(0x10)};
        Com::TaskMemFailureScope none(0);
        EXPECT_EQ(object->GetFlashPrgDescList(&list), E_OUTOFMEMORY);
        EXPECT_EQ(list.nEntries, 0u);
        EXPECT_EQ(list.text, nullptr);
    }
    {
        // The array and one description: the others are null, and the list is still whole.
        StringVector list{};
        {
            // The scope's number is how many allocations still succeed: here the array, then
            // description 0. It ends before the checks so that they run with a working allocator.
            Com::TaskMemFailureScope two(2);
            EXPECT_EQ(object->GetFlashPrgDescList(&list), S_OK);
        }
        // The count stays 87 although 86 entries are null, so readers of the list have to test
        // each entry.
        ASSERT_EQ(list.nEntries, 87u);
        EXPECT_NE(list.text[0], nullptr);
        EXPECT_EQ(list.text[1], nullptr);
        EXPECT_EQ(list.text[86], nullptr);
        FreeStringVector(list);
    }
    {
        // A record whose parts cannot be had holds nulls, and the call succeeds.
        KnownIds ids = knownIds(object.get());
        MobileId record{};
        {
            // The one allocation goes to the name. A null part in a successful answer can
            // therefore mean that memory ran out, not only that the flag was missing.
            Com::TaskMemFailureScope one(1);
            EXPECT_EQ(object->GetDeviceMobileId(ids.single, 0, 31, &record), S_OK);
        }
        EXPECT_EQ(record.nID, ids.single);
        EXPECT_NE(record.Name, nullptr);
        EXPECT_EQ(record.pESN, nullptr);
        EXPECT_EQ(record.pFlash, nullptr);
        FreeMobileId(record);
    }
}

TEST(TovikMobileIdent, StopEmptiesTheTableForGoodAndStartDoesNotRefillIt)
{
    auto object = create();
    ASSERT_TRUE(object);
    auto component = query<ITovikComponent>(object.get());
    EXPECT_EQ(component->Start(), S_OK);
    ULONG count = 0;
    object->get_DeviceCount(&count);
    EXPECT_EQ(count, 329u);
    EXPECT_EQ(component->Stop(), S_OK);
    // Start succeeds after Stop but leaves the table empty; a client that needs the data again has
    // to create a new object.
    EXPECT_EQ(component->Start(), S_OK);
    EXPECT_EQ(object->get_DeviceCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    MobileId records[2]{};
    ULONG fetched = 9;
    // On an emptied table a bulk copy reports a short copy of 0 rows, whereas a lookup fails with
    // error information.
    EXPECT_EQ(object->CoBulkStructCopy(0, 2, records, &fetched, 31), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // A second object has a table of its own.
    auto other = create();
    ASSERT_TRUE(other);
    other->get_DeviceCount(&count);
    EXPECT_EQ(count, 329u);
}

TEST(TovikMobileIdent, FailedBuildFailsTheCreationWithTheBuildersText)
{
    // Id 3 follows id 5, which breaks the ascending order that the container demands.
    std::vector<ModelTables::ModelRow> outOfOrder{{5, 1005, 1, 1, 1, 1, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                                                  {3, 1003, 1, 1, 1, 1, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};
    ModelTables::ModelTableSource source = ModelTables::generatedSource();
    // Only the first builder gets rows; the others are blank, so the failure can come from nowhere
    // else.
    source.builders = {};
    source.builders[0] = outOfOrder;
    RegisteredClass registered;
    {
        // The replacement source is confined to this block, so later tests build from the
        // generated table again.
        ModelTables::ScopedModelTableSource scope(source);
        HRESULT hr = S_OK;
        auto object = create(&hr);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_FALSE(object);
    }
    // Error information belongs to the thread and not to the object, so it can still be read
    // although creation returned no object.
    EXPECT_EQ(takeErrorInfo(), (std::pair<std::u16string, std::u16string>{progId, u"MobileIdContainer(60)"}));
}

TEST(TovikMobileIdent, StopWhileOtherThreadsLookUp)
{
    auto object = create();
    ASSERT_TRUE(object);
    KnownIds ids = knownIds(object.get());
    auto component = query<ITovikComponent>(object.get());
    std::atomic<int> running{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            running.fetch_add(1);
            bool sawStop = false;
            // Keep reading until a lookup after Stop has answered the empty-table error.
            for (int i = 0; !sawStop && i < 1000000; ++i) {
                // Read before the lookup starts. If it is already true, Stop had returned and a
                // success is an error; if Stop runs during the call, either answer is allowed.
                bool afterStop = stopped.load();
                MobileId record{};
                // The multiplication wraps at 32 bits and scatters the ESNs, so that both rows of
                // the id get picked: i = 1 gives 2654435761 and i = 2 gives 1013904226.
                HRESULT hr = object->GetDeviceMobileId(ids.doubled, uint32_t(i) * 2654435761u, 31, &record);
                if (hr == S_OK) {
                    // Adds 1 only when the lookup succeeded after Stop had returned.
                    wrong += afterStop;
                } else if (hr != E_FAIL || takeErrorInfo().second != u"MobileIdContainer(196)") {
                    ++wrong;
                } else {
                    sawStop = true;
                }
                std::vector<MobileId> copies(4);
                ULONG fetched = 0;
                // Starts run from 0 to 328, so some copies hit the end of the table. The result is
                // not checked because Stop may empty the table at any moment; the point is that
                // the copies stay valid to free.
                object->CoBulkStructCopy(uint32_t(i) % 329, 4, copies.data(), &fetched, 31);
                for (auto& r : copies) {
                    FreeMobileId(r);
                }
                FreeMobileId(record);
            }
            EXPECT_TRUE(sawStop);
        });
    }
    // Stop waits until all four readers have started, so that it runs against live lookups and not
    // before them.
    while (running.load() < 4) {
        std::this_thread::yield();
    }
    EXPECT_EQ(component->Stop(), S_OK);
    // Set only after Stop has returned. Set earlier, it would make lookups that rightly succeeded
    // during Stop count as wrong.
    stopped = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Field by field, parts included.
void expectSameRecord(const MobileId& a, const MobileId& b)
{
    EXPECT_EQ(a.nID, b.nID);
    EXPECT_EQ(textOf(a.Name), textOf(b.Name));
    EXPECT_EQ(a.vekraType, b.vekraType);
    EXPECT_EQ(a.form, b.form);
    // Takes the array as a pointer to member, so one lambda serves four list types. Only the first
    // nEntries elements are compared.
    auto sameList = [](const auto* x, const auto* y, auto entries) {
        // Both lists must be present or both null; the assertion leaves the lambda on a mismatch,
        // before a null pointer is followed.
        ASSERT_EQ(x == nullptr, y == nullptr);
        if (x) {
            ASSERT_EQ(x->nEntries, y->nEntries);
            EXPECT_EQ(std::memcmp(x->*entries, y->*entries, x->nEntries * sizeof(*(x->*entries))), 0);
        }
    };
    sameList(a.pESN, b.pESN, &stESNRangeList::pair);
    sameList(a.pSP, b.pSP, &stSPProperties::entries);
    sameList(a.pDL, b.pDL, &stDLProperties::entries);
    sameList(a.pBanned, b.pBanned, &stBannedCmdList::entries);
    // Returns from the function when just one side has the part, so the block below can read both.
    ASSERT_EQ(a.pFlash == nullptr, b.pFlash == nullptr);
    if (a.pFlash) {
        EXPECT_EQ(a.pFlash->devType, b.pFlash->devType);
        EXPECT_EQ(a.pFlash->imgType, b.pFlash->imgType);
        EXPECT_EQ(textOf(a.pFlash->flashPrgName), textOf(b.pFlash->flashPrgName));
    }
}

TEST(TovikMobileIdent, AnswersAcrossAConnection)
{
    // Registered up front because the failing lookup further down expects the ProgID as its
    // source.
    RegisteredClass registered;
    auto object = create();
    ASSERT_TRUE(object);
    Com::Rpc::ConnectionOptions offer;
    offer.root = object.get();
    // The server end offers the object as its root and the client end offers nothing; calls
    // through remote then travel over the pair.
    auto [server, client] = Com::Rpc::Connection::openPair(offer, {});
    ASSERT_TRUE(server && client);
    Com::Ref<ITovikMobileIdent> remote;
    ASSERT_EQ(client->getRoot(&remote), S_OK);

    ULONG count = 0;
    ASSERT_EQ(remote->get_DeviceCount(&count), S_OK);
    EXPECT_EQ(count, 329u);

    // Every row of the table, with every part, arrives as it is in process.
    std::vector<MobileId> local(count), crossed(count);
    ULONG fetched = 0;
    ASSERT_EQ(object->CoBulkStructCopy(0, count, local.data(), &fetched, 31), S_OK);
    ASSERT_EQ(remote->CoBulkStructCopy(0, count, crossed.data(), &fetched, 31), S_OK);
    ASSERT_EQ(fetched, count);
    for (ULONG i = 0; i < count; ++i) {
        expectSameRecord(local[i], crossed[i]);
        MobileId one{};
        // Lookup takes the first row of the id that covers the ESN, so the row's own lowest ESN is
        // used to get back exactly row i, even where an id has two rows.
        ASSERT_EQ(remote->GetDeviceMobileId(local[i].nID, local[i].pESN->pair[0].esnLow, 31, &one), S_OK);
        expectSameRecord(local[i], one);
        FreeMobileId(one);
    }
    for (ULONG i = 0; i < count; ++i) {
        FreeMobileId(local[i]);
        FreeMobileId(crossed[i]);
    }
    MobileId plain{};
    ASSERT_EQ(remote->GetDeviceMobileId(1, 0, 0, &plain), S_OK);
    EXPECT_TRUE(plain.pESN == nullptr && plain.pSP == nullptr && plain.pDL == nullptr && plain.pFlash == nullptr &&
                plain.pBanned == nullptr);
    FreeMobileId(plain);

    // Copies past the end and of nothing.
    MobileId spare[2]{};
    // Row numbers end at count - 1, so a start at count finds nothing and is a short copy, not a
    // failure.
    EXPECT_EQ(remote->CoBulkStructCopy(count, 1, spare, &fetched, 31), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(remote->CoBulkStructCopy(0, 0, spare, &fetched, 31), S_OK);
    EXPECT_EQ(fetched, 0u);
    // The buffer has room for all 330 requested records, though only 329 arrive; the last stays
    // zero and is freed harmlessly.
    std::vector<MobileId> onePast(count + 1);
    EXPECT_EQ(remote->CoBulkStructCopy(0, count + 1, onePast.data(), &fetched, 0), S_FALSE);
    EXPECT_EQ(fetched, count);
    for (auto& r : onePast) {
        FreeMobileId(r);
    }

    // The error information crosses with the failure.
    MobileId missing{};
    EXPECT_EQ(remote->GetDeviceMobileId(0, 0, 31, &missing), E_FAIL);
    EXPECT_EQ(takeErrorInfo(), (std::pair<std::u16string, std::u16string>{progId, u"MobileIdContainer(191)"}));

    StringVector list{};
    ASSERT_EQ(remote->GetFlashPrgDescList(&list), S_OK);
    ASSERT_EQ(list.nEntries, 87u);
    EXPECT_EQ(textOf(list.text[14]), u"Reserved (1)");
    FreeStringVector(list);
    BSTR a = nullptr, b = nullptr;
    EXPECT_EQ(remote->GetFlashPrgName(56, &a), S_OK);
    EXPECT_EQ(remote->GetFlashPrgName(52, &b), S_OK);
    EXPECT_EQ(textOf(a), textOf(b));
    SysFreeString(a);
    SysFreeString(b);
    BSTR none = nullptr;
    EXPECT_EQ(remote->GetFlashPrgName(87, &none), E_FAIL);

    // The proxy is released while its connection is still open, before either end is closed.
    remote = nullptr;
    client->close();
    server->close();
}

} // namespace TovikMobileIdentTest_test
