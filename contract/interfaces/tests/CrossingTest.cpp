// The contract's values crossing between two ends of a connection in this process: records
// with their task-allocated parts, string lists, enumerator arrays with their fetched count,
// sized byte buffers, and local-only methods that send nothing.
#include "contract/Contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace CrossingTest_test {

using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

// The test objects alive, so that a test can wait until every reference came back.
class Alive {
public:
    // The counter is a function-local static, so it is built once at first use even if several
    // threads get here together. Objects of all interface types share this one count.
    static Alive& instance()
    {
        static Alive alive;
        return alive;
    }
    void change(int by)
    {
        std::lock_guard lock(m_mutex);
        m_count += by;
        m_changed.notify_all();
    }
    // Returns true at once if nothing is alive, and false if the count has not come down to zero
    // within 30 seconds. The predicate is checked under the lock, so a change made just before the
    // wait is not missed.
    bool waitForNone()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Counting and QueryInterface for a test object of one interface; every method the test does
// not use answers E_NOTIMPL in the derived class.
template<class I>
class Object : public I {
public:
    Object() { Alive::instance().change(1); }
    // Virtual, because Release deletes through this base. The count falls only after the derived
    // destructor has run, so a PhoneList has already released its phones when it stops counting as
    // alive.
    virtual ~Object() { Alive::instance().change(-1); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == Com::uuidOf<I>()) {
            *object = static_cast<I*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The result of the decrement is kept in a local, because m_refs no longer exists once the
        // object has deleted itself.
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Calls that reached the object.
    std::atomic<int> calls{0};

private:
    // A new object starts with one reference, owned by whoever created it. That is why Crossing
    // and the enumerator test release an object after handing it on, and why methods can return a
    // new object without AddRef.
    std::atomic<ULONG> m_refs{1};
};

// Allocates `count` zeroed elements from the task allocator, so pointers and strings inside them
// start as null. A count of zero still allocates room for one element, which gives an empty list a
// real block, distinct from a null pointer. The block belongs to whoever receives the record.
template<class T>
T* taskBlock(ULONG count)
{
    auto* block = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (count == 0 ? 1 : count)));
    std::memset(static_cast<void*>(block), 0, sizeof(T) * (count == 0 ? 1 : count));
    return block;
}

template<class T>
T* taskRecord()
{
    return taskBlock<T>(1);
}

// Turns a string into something comparable. A null BSTR becomes the marker "(null)", so it differs
// from an empty string, and the length comes from SysStringLen, so characters after an embedded
// NUL are kept.
std::u16string text(BSTR value)
{
    return value == nullptr ? u"(null)" : std::u16string(value, SysStringLen(value));
}

// Which of a MobileId's five parts the callee fills.
enum Parts : ULONG { esn = 1, sp = 2, dl = 4, flash = 8, banned = 16, allParts = 31 };

// A model record as the mobile identification component fills it: id `id`, with the parts
// that `parts` names, each block from the task allocator.
MobileId makeMobileId(ULONG id, ULONG parts)
{
    // Value-initialised, so every part that `parts` leaves out stays a null pointer, which
    // expectMobileId later checks.
    MobileId m{};
    m.nID = id;
    // The last decimal digit of the id ends the name: id 7 gives "model 7" and id 37 gives it too.
    // The nID field tells such records apart.
    m.Name = SysAllocString((u"model " + std::u16string(1, char16_t(u'0' + id % 10))).c_str());
    m.vekraType = 100 + id;
    m.form = 200 + id;
    if (parts & esn) {
        m.pESN = taskRecord<stESNRangeList>();
        m.pESN->nEntries = 2;
        m.pESN->pair = taskBlock<stEsnRangePair>(2);
        // The first range depends on the id, so a mixed-up record shows: id 7 gives 0x1007 to
        // 0x1FFF. The second range ends at the highest 32-bit value, to show that all the bits
        // cross.
        m.pESN->pair[0] = {0x1000 + id, 0x1FFF};
        m.pESN->pair[1] = {0x8000, 0xFFFFFFFF};
    }
    if (parts & sp) {
        m.pSP = taskRecord<stSPProperties>();
        m.pSP->nEntries = 3;
        m.pSP->entries = taskBlock<ULONG>(3);
        for (ULONG i = 0; i < 3; ++i) {
            // The values differ per record and per position: id 7 gives 70, 71 and 72.
            m.pSP->entries[i] = 10 * id + i;
        }
    }
    if (parts & dl) {
        m.pDL = taskRecord<stDLProperties>();
        m.pDL->nEntries = 0; // an empty list still crosses as a list
        m.pDL->entries = taskBlock<ULONG>(0);
    }
    if (parts & flash) {
        m.pFlash = taskRecord<stFlashDefine>();
        m.pFlash->devType = 7;
        m.pFlash->imgType = 9;
        m.pFlash->flashPrgName = SysAllocString(u"prog_nand.hex");
    }
    if (parts & banned) {
        m.pBanned = taskRecord<stBannedCmdList>();
        m.pBanned->nEntries = 2;
        m.pBanned->entries = taskBlock<stDiagCmdDefine>(2);
        m.pBanned->entries[0] = {0x4B, 0x13, 0x0102};
        m.pBanned->entries[1] = {0x29, 0xFF, 0xFFFF};
    }
    return m;
}

// Checks that `m` holds what makeMobileId(id, parts) put there.
void expectMobileId(const MobileId& m, ULONG id, ULONG parts)
{
    // The trace names the record in each failure message, as one test checks many records through
    // this function.
    SCOPED_TRACE("record " + std::to_string(id) + ", parts " + std::to_string(parts));
    EXPECT_EQ(m.nID, id);
    EXPECT_EQ(text(m.Name), u"model " + std::u16string(1, char16_t(u'0' + id % 10)));
    EXPECT_EQ(m.vekraType, 100 + id);
    EXPECT_EQ(m.form, 200 + id);
    // Each comparison works both ways: a part that was asked for must be there, and one that was
    // not must be null. A failed ASSERT leaves only this function, so the calling test goes on to
    // its next step.
    ASSERT_EQ(m.pESN != nullptr, (parts & esn) != 0);
    ASSERT_EQ(m.pSP != nullptr, (parts & sp) != 0);
    ASSERT_EQ(m.pDL != nullptr, (parts & dl) != 0);
    ASSERT_EQ(m.pFlash != nullptr, (parts & flash) != 0);
    ASSERT_EQ(m.pBanned != nullptr, (parts & banned) != 0);
    if (m.pESN != nullptr) {
        ASSERT_EQ(m.pESN->nEntries, 2u);
        // Checked before the pairs are read, since a count of two says nothing about whether the
        // block arrived.
        ASSERT_NE(m.pESN->pair, nullptr);
        EXPECT_EQ(m.pESN->pair[0].esnLow, 0x1000 + id);
        EXPECT_EQ(m.pESN->pair[0].esnHigh, 0x1FFFu);
        EXPECT_EQ(m.pESN->pair[1].esnLow, 0x8000u);
        EXPECT_EQ(m.pESN->pair[1].esnHigh, 0xFFFFFFFFu);
    }
    if (m.pSP != nullptr) {
        ASSERT_EQ(m.pSP->nEntries, 3u);
        for (ULONG i = 0; i < 3; ++i) {
            EXPECT_EQ(m.pSP->entries[i], 10 * id + i);
        }
    }
    if (m.pDL != nullptr) {
        EXPECT_EQ(m.pDL->nEntries, 0u);
        EXPECT_NE(m.pDL->entries, nullptr) << "an empty block is not an absent one";
    }
    if (m.pFlash != nullptr) {
        EXPECT_EQ(m.pFlash->devType, 7u);
        EXPECT_EQ(m.pFlash->imgType, 9u);
        EXPECT_EQ(text(m.pFlash->flashPrgName), u"prog_nand.hex");
    }
    if (m.pBanned != nullptr) {
        ASSERT_EQ(m.pBanned->nEntries, 2u);
        EXPECT_EQ(m.pBanned->entries[0].cmdCode, 0x4B);
        EXPECT_EQ(m.pBanned->entries[0].subsysId, 0x13);
        EXPECT_EQ(m.pBanned->entries[0].subsysCmdCode, 0x0102);
        EXPECT_EQ(m.pBanned->entries[1].subsysCmdCode, 0xFFFF);
    }
}

// The parts of record `id` in the bulk copy: every combination comes up.
ULONG partsOf(ULONG id)
{
    // Because 7 is odd, multiplying by it and keeping the low five bits gives 32 different masks
    // for 32 consecutive ids. Id 4 gives 28, which is dl, flash and banned; id 5 gives 35, cut to
    // 3, which is esn and sp.
    return (id * 7) & allParts;
}

// A mobile identification component: record `extMobileId` has the parts its copyFlags name;
// the device list holds 40 records.
class MobileIdent final : public Object<ITovikMobileIdent> {
public:
    // The copy flags are used directly as a Parts mask. The assignment overwrites the caller's
    // record without freeing what it held, so the record must come in empty.
    HRESULT GetDeviceMobileId(ULONG extMobileId, ULONG, ULONG copyFlags, MobileId* pID) override
    {
        ++calls;
        *pID = makeMobileId(extMobileId, copyFlags);
        return S_OK;
    }
    HRESULT get_DeviceCount(ULONG* pVal) override
    {
        *pVal = deviceCount;
        return S_OK;
    }
    // Fills records from iStart until the buffer is full or the list ends. A start of 36 with room
    // for 10 gives ids 36 to 39, a count of 4 and S_FALSE. A start at or past 40 gives none, and a
    // request for zero records is met in full, hence S_OK.
    HRESULT CoBulkStructCopy(ULONG iStart, ULONG nEntries, MobileId* pIDs, ULONG* pnFetched, ULONG) override
    {
        ++calls;
        ULONG fetched = 0;
        for (ULONG i = iStart; i < deviceCount && fetched < nEntries; ++i, ++fetched) {
            pIDs[fetched] = makeMobileId(i, partsOf(i));
        }
        // The count is optional; a caller that passes null has only the result code to go by.
        if (pnFetched != nullptr) {
            *pnFetched = fetched;
        }
        return fetched == nEntries ? S_OK : S_FALSE;
    }
    HRESULT GetFlashPrgDescList(StringVector* pList) override
    {
        ++calls;
        pList->nEntries = static_cast<ULONG>(names.size());
        pList->text = taskBlock<BSTR>(pList->nEntries);
        for (ULONG i = 0; i < pList->nEntries; ++i) {
            // The marker "(null)" in names becomes a real null BSTR. The other names are allocated
            // by length, so the empty one becomes a non-null string of length zero and the
            // embedded NUL does not cut its string short.
            pList->text[i] = names[i] == u"(null)" ? nullptr : SysAllocStringLen(names[i].data(), names[i].size());
        }
        return S_OK;
    }
    HRESULT GetFlashPrgName(ULONG, BSTR*) override { return E_NOTIMPL; }

    static constexpr ULONG deviceCount = 40;
    // The explicit length of 8 counts the NUL and the three letters after it. Without it the
    // string would end at "with".
    std::vector<std::u16string> names = {u"NAND programmer", u"", u"(null)", std::u16string(u"with\0NUL", 8)};
};

// A phone: its ESN is its number; FeatureMask turns every byte of the response around.
class Phone final : public Object<ITovikPhone> {
public:
    explicit Phone(ULONG esn) : esn(esn) {}
    HRESULT ConnectToPort(ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT DisconnectFromPort() override { return E_NOTIMPL; }
    HRESULT GetPhoneModule(enPhoneModule, LONG, ITovikPhoneModule**) override { return E_NOTIMPL; }
    HRESULT GetPhoneModuleFromClassId(GUID, ITovikPhoneModule**) override { return E_NOTIMPL; }
    HRESULT get_Esn(ULONG* pVal) override
    {
        ++calls;
        *pVal = esn;
        return S_OK;
    }
    HRESULT get_EsnAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PhoneStatus(enPhoneStatus* pVal) override
    {
        *pVal = phoneStatusReady;
        return S_OK;
    }
    HRESULT get_Port(ITovikPort**) override { return E_NOTIMPL; }
    HRESULT LockPhone(enLockMode) override { return E_NOTIMPL; }
    HRESULT UnlockPhone() override { return E_NOTIMPL; }
    HRESULT get_IsPhoneLocked(LONG*) override { return E_NOTIMPL; }
    HRESULT PingPhone(LONG) override { return E_NOTIMPL; }
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_PhoneMode(enPhoneMode*) override { return E_NOTIMPL; }
    HRESULT put_PhoneMode(enPhoneMode) override { return E_NOTIMPL; }
    // Hands out the address of the object's own array, not a copy. Such a pointer means nothing in
    // another process, and the caller must not free it.
    HRESULT get_FeatureQueryMask(unsigned char** pVal) override
    {
        ++calls;
        *pVal = mask;
        return S_OK;
    }
    // The size is 8, as mask is an array and not a pointer. This method does not raise `calls`, so
    // a test can have it served and still expect a count of zero.
    HRESULT get_FeatureQueryMaskSize(USHORT* pVal) override
    {
        *pVal = sizeof mask;
        return S_OK;
    }
    // Response is both input and output: each byte is inverted in place, so 0x0F becomes 0xF0.
    // Bytes from `size` on are left alone, and the size is reported back as the status.
    HRESULT get_FeatureMask(SHORT size, unsigned char* Response, SHORT* status) override
    {
        ++calls;
        for (SHORT i = 0; i < size; ++i) {
            // The ~ operator works on an int, so the cast brings the result back to one byte.
            Response[i] = static_cast<unsigned char>(~Response[i]);
        }
        *status = size;
        return S_OK;
    }
    HRESULT get_MobileModel(LONG*) override { return E_NOTIMPL; }
    HRESULT get_MspStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_MspMode(enPhoneMode*) override { return E_NOTIMPL; }

    ULONG esn;
    unsigned char mask[8] = {};
};

// An enumerator over phones that it holds.
class PhoneList final : public Object<IEnumTovikPhones> {
public:
    // The list takes its own reference on each phone, so the caller keeps its references and must
    // release them itself. `at` lets Clone start in the middle.
    explicit PhoneList(std::vector<ITovikPhone*> phones, size_t at = 0) : m_phones(std::move(phones)), m_at(at)
    {
        for (ITovikPhone* phone : m_phones) {
            phone->AddRef();
        }
    }
    ~PhoneList() override
    {
        for (ITovikPhone* phone : m_phones) {
            phone->Release();
        }
    }
    // The position stays in m_at between calls, so each call goes on where the last one stopped.
    // With three phones, asking for two gives two and S_OK; asking for three more then gives one
    // and S_FALSE.
    HRESULT Next(ULONG cPhones, ITovikPhone** ppPhones, ULONG* pcFetched) override
    {
        ULONG fetched = 0;
        for (; fetched < cPhones && m_at < m_phones.size(); ++fetched, ++m_at) {
            ppPhones[fetched] = m_phones[m_at];
            // Each phone handed out gets a reference for the caller, separate from the one the
            // list holds.
            ppPhones[fetched]->AddRef();
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        return fetched == cPhones ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cPhones) override
    {
        // The position stops at the end of the list: from 1 in a list of three, skipping 5 leaves
        // it at 3, and Next then finds nothing.
        m_at = std::min(m_phones.size(), m_at + cPhones);
        return m_at < m_phones.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    // The copy shares the phones but has its own position, so moving one enumerator leaves the
    // other where it was. The constructor takes the copy's references.
    HRESULT Clone(IEnumTovikPhones** ppEnum) override
    {
        *ppEnum = new PhoneList(m_phones, m_at);
        return S_OK;
    }

private:
    std::vector<ITovikPhone*> m_phones;
    size_t m_at;
};

// A component registry that records the calls that reach it.
class Registry final : public Object<ITovikResources2> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Object knows only ITovikResources2 and IUnknown, so the interface it extends is answered
        // here. Without this branch a request for ITovikResources would fall through to
        // E_NOINTERFACE.
        if (iid == IID_ITovikResources) {
            *object = static_cast<ITovikResources*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(iid, object);
    }
    HRESULT GetCategoryCount(enComponentCat Cat, SHORT* pNum) override
    {
        *pNum = Cat == accAll ? 3 : 1;
        return S_OK;
    }
    HRESULT GetActivePhoneCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPhones(IEnumTovikPhones**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPorts(IEnumTovikPorts**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetComponents(enComponentCat, IEnumTovikComponents**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetHandles(enComponentCat, IEnumTovikHandles**, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPhone(SHORT, ITovikPhone**) override { return E_NOTIMPL; }
    HRESULT GetPort(SHORT, ITovikPort**) override { return E_NOTIMPL; }
    HRESULT GetComponent(SHORT, ITovikComponent**) override { return E_NOTIMPL; }
    HRESULT GetITovikPortConfig(ITovikPortConfig**) override { return E_NOTIMPL; }
    HRESULT GetPhoneHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortHandleByPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortId(SHORT, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetClassId(SHORT, GUID* ClassId) override
    {
        *ClassId = CLSID_TovikPortConfig;
        return S_OK;
    }
    HRESULT GetClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetCategory(SHORT, enComponentCat*) override { return E_NOTIMPL; }
    HRESULT GetEsnByPortId(SHORT, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPhoneByPortId(SHORT, ITovikPhone**) override { return E_NOTIMPL; }
    HRESULT GetPortByPortId(SHORT, ITovikPort**) override { return E_NOTIMPL; }
    HRESULT GetPortIdFromEsn(ULONG, SHORT*) override { return E_NOTIMPL; }
    // Records the arguments in the order the calls arrive, so a test can see which value the
    // object got for an argument that its caller left out.
    HRESULT Remove(SHORT ObjectId, SHORT bCallStop) override
    {
        removed.push_back({ObjectId, bCallStop});
        return S_OK;
    }
    HRESULT GetITovikMobileIdent(ITovikMobileIdent** pIdent) override
    {
        *pIdent = new MobileIdent;
        return S_OK;
    }

    std::vector<std::pair<SHORT, SHORT>> removed;
};

// Two ends in this process: the server end offers `root`, the client end holds its proxy.
template<class I>
class Crossing {
public:
    // Takes over the caller's reference to `root`. A test may keep the raw pointer to look at the
    // object directly, but only while the connection still holds it.
    explicit Crossing(I* root)
    {
        ConnectionOptions offer;
        offer.root = root;
        // The first end offers the root and the second offers nothing, so only the client can ask
        // for a root here.
        std::tie(server, client) = Connection::openPair(offer, {});
        // This must come after openPair: releasing the only reference earlier would delete the
        // object before it was offered.
        root->Release(); // the connection holds it
        EXPECT_TRUE(server && client);
        // If this fails, `remote` may stay null, so the tests assert that it is set before they
        // use it.
        EXPECT_EQ(client->getRoot(&remote), S_OK);
    }
    // The proxy goes first, then both ends close, and only then is the count awaited. A test must
    // release every other proxy it got before this runs, or its object may still be counted as
    // alive.
    ~Crossing()
    {
        if (remote != nullptr) {
            remote->Release();
        }
        client->close();
        server->close();
        EXPECT_TRUE(Alive::instance().waitForNone()) << "objects still alive after both ends closed";
    }

    std::shared_ptr<Connection> server, client;
    I* remote = nullptr;
};

TEST(ContractCrossing, MobileIdArrivesWholeWithEachCombinationOfItsParts)
{
    Crossing<ITovikMobileIdent> ends(new MobileIdent);
    ASSERT_NE(ends.remote, nullptr);
    // All parts, none, one alone, two different pairs, and all but the last.
    const ULONG cases[] = {allParts, 0, esn, sp | flash, dl | banned, esn | sp | dl | flash};
    for (ULONG parts : cases) {
        MobileId id{};
        ASSERT_EQ(ends.remote->GetDeviceMobileId(7, 0, parts, &id), S_OK);
        expectMobileId(id, 7, parts);
        FreeMobileId(id);
        // Freeing also clears the record: the string, a part pointer and a plain number are
        // checked as samples.
        EXPECT_EQ(id.Name, nullptr);
        EXPECT_EQ(id.pESN, nullptr);
        EXPECT_EQ(id.nID, 0u);
    }
}

TEST(ContractCrossing, BulkCopyFillsTheFetchedRecordsAndLeavesTheRestZero)
{
    Crossing<ITovikMobileIdent> ends(new MobileIdent);
    ASSERT_NE(ends.remote, nullptr);
    struct Case {
        ULONG start, count, fetched;
        HRESULT hr;
    } cases[] = {
        {0, 5, 5, S_OK},      // from the start
        {36, 10, 4, S_FALSE}, // past the end: four of ten
        {40, 3, 0, S_FALSE},  // nothing left
        {0, 0, 0, S_OK},      // an empty request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.start) + ", " + std::to_string(c.count));
        // One record more than requested. It gives an empty request a real buffer and acts as a
        // guard: it must still be empty after the call.
        std::vector<MobileId> ids(c.count + 1);
        // No case expects 99, so a count of zero can only come from the call itself.
        ULONG fetched = 99;
        EXPECT_EQ(ends.remote->CoBulkStructCopy(c.start, c.count, ids.data(), &fetched, 0), c.hr);
        ASSERT_EQ(fetched, c.fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            expectMobileId(ids[i], c.start + i, partsOf(c.start + i));
        }
        // For the request of ten from 36, four records are filled, and the remaining six and the
        // guard must have no name.
        for (size_t i = fetched; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i].Name, nullptr) << "record " << i << " was not fetched";
        }
        // Records that were never filled are freed as well, which relies on their being all zero.
        for (MobileId& id : ids) {
            FreeMobileId(id);
        }
    }
    // Without a fetched count, the whole size arrives after S_OK.
    std::vector<MobileId> ids(2);
    // Records 3 and 4 are requested. The second one is checked, as it would be missing if only one
    // record had crossed.
    ASSERT_EQ(ends.remote->CoBulkStructCopy(3, 2, ids.data(), nullptr, 0), S_OK);
    expectMobileId(ids[1], 4, partsOf(4));
    for (MobileId& id : ids) {
        FreeMobileId(id);
    }
}

TEST(ContractCrossing, StringVectorArrivesWithEmptyNullAndEmbeddedNulStrings)
{
    auto* ident = new MobileIdent;
    // Copied before the connection takes over the object, so the comparison does not depend on how
    // long the object lives.
    const std::vector<std::u16string> names = ident->names;
    Crossing<ITovikMobileIdent> ends(ident);
    ASSERT_NE(ends.remote, nullptr);
    StringVector list{};
    ASSERT_EQ(ends.remote->GetFlashPrgDescList(&list), S_OK);
    ASSERT_EQ(list.nEntries, names.size());
    for (ULONG i = 0; i < list.nEntries; ++i) {
        EXPECT_EQ(text(list.text[i]), names[i]) << "string " << i;
    }
    // The loop above cannot tell a null string from one that spells "(null)", as text() gives the
    // same for both. This check can.
    EXPECT_EQ(list.text[2], nullptr) << "a null string stays null";
    ASSERT_NE(list.text[1], nullptr) << "an empty string is not null";
    FreeStringVector(list);
    EXPECT_EQ(list.text, nullptr);
    EXPECT_EQ(list.nEntries, 0u);
}

TEST(ContractCrossing, PhoneEnumeratorNextArrivesWithItsFetchedCount)
{
    // The test owns one reference to each phone and gives it up once the list has taken its own.
    std::vector<ITovikPhone*> phones = {new Phone(0x1111), new Phone(0x2222), new Phone(0x3333)};
    Crossing<IEnumTovikPhones> ends(new PhoneList(phones));
    for (ITovikPhone* phone : phones) {
        phone->Release(); // the list holds them
    }
    ASSERT_NE(ends.remote, nullptr);

    // Five empty slots for three phones: two from the first call, one from the second, and two
    // that must stay null.
    ITovikPhone* got[5] = {};
    ULONG fetched = 0;
    ASSERT_EQ(ends.remote->Next(2, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    ASSERT_EQ(ends.remote->Next(3, got + 2, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[3], nullptr);
    EXPECT_EQ(got[4], nullptr);
    const ULONG esns[] = {0x1111, 0x2222, 0x3333};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(got[i], nullptr);
        ULONG esn = 0;
        // Calling each phone shows that the pointer leads to the right object and not merely to
        // something non-null.
        EXPECT_EQ(got[i]->get_Esn(&esn), S_OK) << "phone " << i << " is a live proxy";
        EXPECT_EQ(esn, esns[i]);
    }

    // At the end nothing comes, and a clone starts where its original stands.
    IEnumTovikPhones* clone = nullptr;
    // Reset and Skip(2) put the original just before the third phone, so the clone's first phone
    // must be that one.
    ASSERT_EQ(ends.remote->Reset(), S_OK);
    ASSERT_EQ(ends.remote->Skip(2), S_OK);
    ASSERT_EQ(ends.remote->Clone(&clone), S_OK);
    ITovikPhone* last = nullptr;
    // Exactly one phone is requested and one is left, so S_OK alone tells that it arrived and no
    // count is needed.
    ASSERT_EQ(clone->Next(1, &last, nullptr), S_OK);
    EXPECT_EQ(last, got[2]) << "one proxy per remote object";
    ITovikPhone* none = nullptr;
    fetched = 9;
    EXPECT_EQ(clone->Next(1, &none, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(none, nullptr);
    // `last` and got[2] are the same pointer but hold a reference each, so both are released. All
    // proxies must be gone before `ends` is destroyed, since its destructor waits for the objects
    // to disappear.
    last->Release();
    clone->Release();
    for (int i = 0; i < 3; ++i) {
        got[i]->Release();
    }
}

TEST(ContractCrossing, SizedBuffersCrossByTheSizeTheirNeighbourGives)
{
    // Kept so that the test can read `calls` on the object itself, past the proxy.
    auto* phone = new Phone(5);
    Crossing<ITovikPhone> ends(phone);
    ASSERT_NE(ends.remote, nullptr);
    unsigned char response[6] = {0x00, 0x0F, 0xF0, 0xFF, 0x55, 0xAA};
    SHORT status = 0;
    // Four of the six bytes go in and come back turned around; the last two are not touched.
    ASSERT_EQ(ends.remote->get_FeatureMask(4, response, &status), S_OK);
    EXPECT_EQ(status, 4);
    const unsigned char expected[6] = {0xFF, 0xF0, 0x0F, 0x00, 0x55, 0xAA};
    EXPECT_EQ(std::memcmp(response, expected, sizeof response), 0);
    // A negative size is refused before anything is sent.
    const int before = phone->calls;
    // The phone itself would count this call and answer S_OK, so the error and the unchanged count
    // show that the call was stopped before it.
    EXPECT_EQ(ends.remote->get_FeatureMask(-1, response, &status), E_INVALIDARG);
    EXPECT_EQ(phone->calls, before);
}

TEST(ContractCrossing, ALocalOnlyMethodAnswersNotImplementedWithoutAFrame)
{
    auto* phone = new Phone(5);
    Crossing<ITovikPhone> ends(phone);
    ASSERT_NE(ends.remote, nullptr);
    unsigned char* mask = nullptr;
    // Phone's own method would return S_OK and its array, so E_NOTIMPL must come from the proxy.
    EXPECT_EQ(ends.remote->get_FeatureQueryMask(&mask), E_NOTIMPL);
    EXPECT_EQ(mask, nullptr);
    USHORT size = 0;
    EXPECT_EQ(ends.remote->get_FeatureQueryMaskSize(&size), S_OK) << "the slot after it is served";
    EXPECT_EQ(size, 8);
    EXPECT_EQ(phone->calls, 0) << "the local-only method never reached the phone";

    // Once the server end is gone, a method that sends fails as disconnected; the local-only
    // one still answers E_NOTIMPL, as it sends nothing.
    ends.server->close();
    // The client has to notice the close first; otherwise the next call could run while the
    // connection still looks open.
    ASSERT_TRUE(ends.client->waitClosed(30000));
    EXPECT_EQ(ends.remote->get_FeatureQueryMaskSize(&size), RPC_E_DISCONNECTED);
    EXPECT_EQ(ends.remote->get_FeatureQueryMask(&mask), E_NOTIMPL);
}

// A client holding the registry's second interface reaches the first one's methods in their
// slots through it; a removal without its second argument does not stop the component.
TEST(ContractCrossing, TheSecondRegistryInterfaceContinuesTheFirst)
{
    // The raw pointer lets the test read the recorded removals directly, while the connection
    // keeps the object alive.
    auto* registry = new Registry;
    Crossing<ITovikResources2> ends(registry);
    ASSERT_NE(ends.remote, nullptr);
    SHORT count = 0;
    EXPECT_EQ(ends.remote->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 3) << "the bit set with every bit crosses whole";
    GUID classId{};
    EXPECT_EQ(ends.remote->GetClassId(4, &classId), S_OK);
    EXPECT_EQ(classId, CLSID_TovikPortConfig);
    // The omitted argument is filled in from the interface's declaration at the call, so the
    // registry receives a 0 like any other value.
    EXPECT_EQ(ends.remote->Remove(20001), S_OK);
    EXPECT_EQ(ends.remote->Remove(20002, 1), S_OK);
    const std::vector<std::pair<SHORT, SHORT>> removed = {{20001, 0}, {20002, 1}};
    EXPECT_EQ(registry->removed, removed);

    ITovikResources* first = nullptr;
    ASSERT_EQ(ends.remote->QueryInterface(&first), S_OK);
    // The same call through the first interface must also deliver 0 and reach the same object, so
    // its entry lands last in the same list.
    EXPECT_EQ(first->Remove(20003), S_OK);
    EXPECT_EQ(registry->removed.back(), (std::pair<SHORT, SHORT>{20003, 0}));
    first->Release();

    ITovikMobileIdent* ident = nullptr;
    // The registry creates this object during the call, so the client gets a proxy to something
    // that was not the root. The 40 read through it shows that it works, and it must be released
    // before `ends` goes.
    ASSERT_EQ(ends.remote->GetITovikMobileIdent(&ident), S_OK);
    ULONG devices = 0;
    EXPECT_EQ(ident->get_DeviceCount(&devices), S_OK);
    EXPECT_EQ(devices, MobileIdent::deviceCount);
    ident->Release();
}

} // namespace CrossingTest_test
