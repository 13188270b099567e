/*
 * Builds the nested identity block that the tests pass through calls, compares it with what its id
 * implies, frees it, and implements Sample, whose methods try out different kinds of parameters.
 * The contents of a block follow from its id alone, so a receiver can check one without a second
 * copy to compare with. Sample fills its callers' blocks through makeIdentity, and the memory then
 * belongs to the caller, to be released with freeIdentity. The methods that use lastEcho and kept
 * hold the mutex, since calls may arrive on several threads; the destructor takes no lock.
 */
#include "TestInterfaces.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace RpcTest {

namespace {

// The zero fill is relied on: a pointer or string slot that makeIdentity doesn't write reads as
// null.
template<class T>
T* allocate(size_t count)
{
    auto* block = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
    if (block != nullptr && count != 0) {
        std::memset(static_cast<void*>(block), 0, count * sizeof(T));
    }
    return block;
}

// The text is plain ASCII, so widening it char by char gives correct UTF-16: id 3 becomes
// "model-3".
std::u16string nameOf(ULONG id)
{
    std::string narrow = "model-" + std::to_string(id);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace

// Id 3 gives four ranges, 300 to 350 up to 303 to 353, devType 10 and a banned list; id 4 gives
// one range and no banned list. A change to any formula here needs the same change in isIdentity.
TestIdentity makeIdentity(ULONG id)
{
    TestIdentity identity{};
    identity.nID = id;
    identity.Name = SysAllocString(nameOf(id).c_str());
    identity.pRanges = allocate<TestRangeList>(1);
    identity.pRanges->nEntries = id % 4 + 1;
    identity.pRanges->pair = allocate<TestRange>(identity.pRanges->nEntries);
    for (ULONG i = 0; i < identity.pRanges->nEntries; ++i) {
        identity.pRanges->pair[i] = TestRange{id * 100 + i, id * 100 + i + 50};
    }
    identity.pFlash = allocate<TestFlash>(1);
    identity.pFlash->devType = id + 7;
    // The accented letter lies outside ASCII, so a transfer that narrows the text is noticed by
    // isIdentity.
    identity.pFlash->name = SysAllocString(u"prog\u00E9.hex");
    // Even ids have no banned list: a null sub-block stays null.
    if (id % 2 == 1) {
        identity.pBanned = allocate<TestCommandList>(1);
        identity.pBanned->nEntries = 2;
        identity.pBanned->entries = allocate<TestCommand>(2);
        // The cast keeps the low eight bits, so id 257 stores 1; isIdentity applies the same cast.
        identity.pBanned->entries[0] = TestCommand{0x4B, static_cast<BYTE>(id), 0x1234};
        identity.pBanned->entries[1] = TestCommand{0x80, 0x01, 0xFFFF};
    }
    // A block of strings: a null one and one with a NUL inside among them.
    identity.pNames = allocate<TestNames>(1);
    identity.pNames->nEntries = 3;
    // Slot 1 is never assigned and stays null from the zero fill.
    identity.pNames->text = allocate<BSTR>(3);
    identity.pNames->text[0] = SysAllocString(nameOf(id).c_str());
    // The length has to be given, because SysAllocString would stop at the NUL and keep only the
    // first letter.
    identity.pNames->text[2] = SysAllocStringLen(u"a\0b", 3);
    return identity;
}

// Inner strings and arrays go before the block that points to them. Null members are fine, since
// both free functions ignore null.
void freeIdentity(TestIdentity& identity)
{
    SysFreeString(identity.Name);
    if (identity.pRanges != nullptr) {
        CoTaskMemFree(identity.pRanges->pair);
        CoTaskMemFree(identity.pRanges);
    }
    if (identity.pFlash != nullptr) {
        SysFreeString(identity.pFlash->name);
        CoTaskMemFree(identity.pFlash);
    }
    if (identity.pBanned != nullptr) {
        CoTaskMemFree(identity.pBanned->entries);
        CoTaskMemFree(identity.pBanned);
    }
    if (identity.pNames != nullptr) {
        // A peer may send a count with no block behind it.
        for (ULONG i = 0; identity.pNames->text != nullptr && i < identity.pNames->nEntries; ++i) {
            SysFreeString(identity.pNames->text[i]);
        }
        CoTaskMemFree(identity.pNames->text);
        CoTaskMemFree(identity.pNames);
    }
    // With the pointers cleared, a second call finds nothing to free.
    identity = TestIdentity{};
}

bool isIdentity(const TestIdentity& identity, ULONG id)
{
    if (identity.nID != id || identity.Name == nullptr || std::u16string(identity.Name) != nameOf(id)) {
        return false;
    }
    if (identity.pRanges == nullptr || identity.pRanges->nEntries != id % 4 + 1 || identity.pRanges->pair == nullptr) {
        return false;
    }
    for (ULONG i = 0; i < identity.pRanges->nEntries; ++i) {
        if (identity.pRanges->pair[i].low != id * 100 + i || identity.pRanges->pair[i].high != id * 100 + i + 50) {
            return false;
        }
    }
    if (identity.pFlash == nullptr || identity.pFlash->devType != id + 7 || identity.pFlash->name == nullptr ||
        std::u16string(identity.pFlash->name) != u"prog\u00E9.hex") {
        return false;
    }
    // The length of slot 2 is tested before three units are read from it; a null string has length
    // 0 and fails there.
    if (identity.pNames == nullptr || identity.pNames->nEntries != 3 || identity.pNames->text == nullptr ||
        identity.pNames->text[0] == nullptr || std::u16string(identity.pNames->text[0]) != nameOf(id) ||
        identity.pNames->text[1] != nullptr || SysStringLen(identity.pNames->text[2]) != 3 ||
        std::u16string(identity.pNames->text[2], 3) != std::u16string(u"a\0b", 3)) {
        return false;
    }
    // An even id must come back with a null pointer, so an empty list in its place counts as a
    // mismatch.
    if (id % 2 == 0) {
        return identity.pBanned == nullptr;
    }
    return identity.pBanned != nullptr && identity.pBanned->nEntries == 2 &&
           identity.pBanned->entries[0].code == 0x4B && identity.pBanned->entries[0].subsystem == BYTE(id) &&
           identity.pBanned->entries[0].command == 0x1234 && identity.pBanned->entries[1].command == 0xFFFF;
}

// Gives up the references that Keep took and GiveBack has not handed on.
Sample::~Sample()
{
    VariantClear(&lastEcho);
    for (IUnknown* object : kept) {
        object->Release();
    }
}

HRESULT Sample::QueryInterface(REFIID iid, void** object)
{
    // These three ids share one pointer, which makes it the object's COM identity; IsSelf compares
    // against the same cast.
    if (iid == IID_IUnknown || iid == IID_ISample || iid == IID_ISample2) {
        *object = static_cast<ISample2*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT Sample::Numbers(LONG a, SHORT b, enShade c, REFGUID d, DOUBLE e, BYTE f, LONGLONG g, LONG* a2, SHORT* b2,
                        enShade* c2, GUID* d2, DOUBLE* e2, BYTE* f2, LONGLONG* g2)
{
    *a2 = a;
    *b2 = b;
    *c2 = c;
    *d2 = d;
    *e2 = e;
    *f2 = f;
    if (g2 != nullptr) { // optional
        *g2 = g;
    }
    return S_FALSE; // a success that is not S_OK crosses too
}

// A null text and an empty one both have byte length 0, so wasNull tells them apart. Copying by
// bytes preserves embedded NULs and odd lengths: three bytes come back as three.
HRESULT Sample::Text(BSTR text, BSTR* copy, ULONG* byteLength, LONG* wasNull)
{
    *wasNull = text == nullptr;
    *byteLength = SysStringByteLen(text);
    *copy = text == nullptr ? nullptr : SysAllocStringByteLen(reinterpret_cast<const char*>(text), *byteLength);
    return S_OK;
}

HRESULT Sample::Append(BSTR* text)
{
    std::u16string value(*text, SysStringLen(*text));
    value += u'!';
    // The old text can go only now that value holds its own copy; the caller owns the replacement.
    SysFreeString(*text);
    *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return S_OK;
}

HRESULT Sample::Echo(VARIANT value, VARIANT* copy)
{
    std::lock_guard lock(mutex);
    VariantCopy(&lastEcho, &value);
    // VariantCopy clears its destination first, so an out parameter with undefined contents must
    // be initialised before it.
    VariantInit(copy);
    return VariantCopy(copy, &value);
}

HRESULT Sample::Keep(IUnknown* object)
{
    std::lock_guard lock(mutex);
    object->AddRef();
    kept.push_back(object);
    return S_OK;
}

// Hands objects back last in, first out: after Keep(A) and Keep(B) the answers are B, A, then null
// with S_FALSE.
HRESULT Sample::GiveBack(IUnknown** object)
{
    std::lock_guard lock(mutex);
    if (kept.empty()) {
        *object = nullptr;
        return S_FALSE;
    }
    *object = kept.back(); // the reference moves to the caller
    kept.pop_back();
    return S_OK;
}

HRESULT Sample::IsSelf(IUnknown* object, LONG* same)
{
    *same = object == static_cast<IUnknown*>(static_cast<ISample2*>(this)) ? 1 : 0;
    return S_OK;
}

// Attaches an error object to the calling thread and returns the caller's result unchanged.
// SetErrorInfo takes its own reference, so both local ones are released.
HRESULT Sample::Fail(HRESULT result, BSTR description)
{
    ICreateErrorInfo* made = nullptr;
    CreateErrorInfo(&made);
    made->SetDescription(description);
    made->SetSource(const_cast<LPOLESTR>(u"RpcTest.Sample"));
    made->SetGUID(IID_ISample);
    made->SetHelpContext(42);
    IErrorInfo* info = nullptr;
    made->QueryInterface(&info);
    SetErrorInfo(0, info);
    info->Release();
    made->Release();
    return result;
}

// On entry responseLength is the capacity, on return the bytes written. The request is read from
// its end: 01 02 03 with capacity 2 gives 59 58 and length 2.
HRESULT Sample::Transfer(ULONG requestLength, const BYTE* request, ULONG* responseLength, BYTE* response)
{
    const ULONG length = std::min(requestLength, *responseLength);
    for (ULONG i = 0; i < length; ++i) {
        response[i] = static_cast<BYTE>(request[requestLength - 1 - i] ^ 0x5A);
    }
    *responseLength = length;
    return S_OK;
}

HRESULT Sample::Identify(ULONG id, TestIdentity* identity)
{
    *identity = makeIdentity(id);
    return S_OK;
}

// Start 4 with count 3 yields ids 4 and 5, fetched 2 and S_FALSE; a start above 5 yields none.
HRESULT Sample::Identities(ULONG start, ULONG count, TestIdentity* identities, ULONG* fetched)
{
    constexpr ULONG total = 5; // ids 1..5
    ULONG n = 0;
    for (ULONG id = start; id <= total && n < count; ++id) {
        identities[n++] = makeIdentity(id);
    }
    *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT Sample::Items(ULONG count, IUnknown** items, ULONG* fetched)
{
    // Only a caller asking for at most one item may omit fetched, as the return code then says
    // whether it came.
    if (count > 1 && fetched == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex);
    ULONG n = 0;
    for (; n < count && n < kept.size(); ++n) {
        items[n] = kept[n];
        // The list keeps its own reference, so the caller needs another one to release.
        items[n]->AddRef();
    }
    if (fetched != nullptr) {
        *fetched = n;
    }
    return n == count ? S_OK : S_FALSE;
}

// The mutex is not held here, so the sink can call back into methods such as Echo or Keep.
HRESULT Sample::Call(ISink* sink, LONG value, LONG* answer)
{
    return sink->Notify(value, answer);
}

HRESULT Sample::Block()
{
    gate.enter();
    return S_OK;
}

HRESULT Sample::Patch(ULONG size, BYTE* bytes)
{
    for (ULONG i = 0; i < size; ++i) {
        // The sum wraps within a byte: 0xFF becomes 0.
        bytes[i] = static_cast<BYTE>(bytes[i] + 1);
    }
    return S_OK;
}

HRESULT Sample::Throw()
{
    throw std::runtime_error("a fault in the callee");
}

HRESULT Sample::Extra(LONG* value)
{
    *value = 2002;
    return S_OK;
}

HRESULT Sample::InterfaceSupportsErrorInfo(REFIID iid)
{
    return iid == IID_ISample || iid == IID_ISample2 ? S_OK : S_FALSE;
}

} // namespace RpcTest
