// Phone recognition by session cookie in the port configuration (TovikPortConfig.h): the cookie
// made from a GUID, the callback's pending entries, the recognition as a table of scripted
// phones in process (the cookie thread ended, its cycles driven one at a time), the lookup by
// cookie (GetPortIdByUid) as tables, and the end of the cookie thread: while it pauses, while it
// is inside an exchange, and a cookie lock whose wait fails, which must not make it spin.
#include "TovikPortConfig.h"

#include "PortConfigTestObjects.h"
#include "RegistryTestObjects.h"
#include "TovikModule.h"
#include "TovikResources.h"

#include "ComSupport/SafeArrayVariant.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"
#include "contract/interfaces/tests/Stubs.h"
#include "packet/PhoneProtocol.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/PhoneCookie.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace PortCookieTest_test {

using namespace ServerTest;
using namespace std::chrono_literals;
using Zelk::Outside::PhoneCookie;
using Answer = PhoneCookie::Answer;
using Request = PhoneCookie::Request;
using Cookies = std::map<int32_t, uint64_t>;

constexpr LONG portA = 10001;
constexpr LONG portB = 10002;
constexpr uint64_t planted = 0x4847464544434241ull;  // "ABCDEFGH"
constexpr uint64_t plantedA = 0x504F4E4D4C4B4A49ull; // "IJKLMNOP"

// A phone in process: ITovikComponent (port id, category), ITovikPhone (its mode) and
// IPacketTransport, which answers the cookie requests of its mode's kind from a PhoneCookie
// (phonesim) and reports a time-out at once for silence. With `holdExchanges` a send waits in
// its gate, up to its time-out.
class CookiePhone : public CComObjectRootEx<CComMultiThreadModel>,
                    public ContractStubs::ComponentMethods,
                    public ContractStubs::PhoneMethods,
                    public ContractStubs::PacketTransportMethods {
public:
    BEGIN_COM_MAP(CookiePhone)
    COM_INTERFACE_ENTRY(ITovikComponent)
    COM_INTERFACE_ENTRY(ITovikPhone)
    COM_INTERFACE_ENTRY(IPacketTransport)
    END_COM_MAP()

    PhoneCookie cookie;
    std::atomic<enPhoneMode> mode{modeDiagnostic};
    std::atomic<SHORT> portId{0};
    std::atomic<bool> holdExchanges{false};

    HRESULT get_PortId(SHORT* pVal) override
    {
        *pVal = portId.load();
        return S_OK;
    }
    HRESULT get_ComponentCat(enComponentCat* pVal) override
    {
        *pVal = accPhone;
        return S_OK;
    }
    HRESULT get_PhoneMode(enPhoneMode* pVal) override
    {
        *pVal = mode.load();
        return S_OK;
    }

    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG, ULONG timeoutMs,
                       ULONG* responseLength, BYTE* response) override
    {
        {
            std::lock_guard guard(m_lock);
            m_kinds.push_back(kind);
        }
        if (holdExchanges.load()) {
            gate.pass(std::chrono::milliseconds(timeoutMs));
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        if (kind != Zelk::Outside::PhoneProtocol::kindOfMode(mode.load())) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        const auto answer = cookie.answer(kind, std::vector<uint8_t>(request, request + requestLength));
        if (!answer) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        if (answer->size() > *responseLength) {
            *responseLength = static_cast<ULONG>(answer->size());
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        std::copy(answer->begin(), answer->end(), response);
        *responseLength = static_cast<ULONG>(answer->size());
        return S_OK;
    }

    // The kinds of the sends so far, forgotten.
    std::vector<LONG> takeKinds()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_kinds, {});
    }
    // Holds each send while holdExchanges is set (up to its time-out, then a time-out).
    ZelkTest::HoldGate gate;

private:
    std::mutex m_lock;
    std::vector<LONG> m_kinds; // guarded by m_lock
};

TEST(CookieFromGuid, IsAPureFunctionOfItsFirstThreeFields)
{
    const struct {
        DWORD data1;
        WORD data2;
        WORD data3;
        uint64_t cookie;
    } cases[] = {
        {1, 0x8000, 2, 0x0000000080000002ull},
        {1, 0x7FFF, 2, 0x000000017FFF0002ull},
        {0, 0x8000, 0, 0xFFFFFFFF80000000ull}, // the high half wraps
        {0x12345678, 0x9ABC, 0xDEF0, 0x123456779ABCDEF0ull},
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFEFFFFFFFFull},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        GUID guid{};
        guid.Data1 = c.data1;
        guid.Data2 = c.data2;
        guid.Data3 = c.data3;
        for (BYTE& b : guid.Data4) {
            b = 0xAB; // left out
        }
        EXPECT_EQ(CTovikPortConfig::CookieFromGuid(guid), c.cookie) << std::hex << c.data1 << " " << c.data2;
    }
}

// A port configuration whose cookie thread has ended, so that each test drives its cycles; a
// recording server; a registry for the lookup's second pass.
class Recognition : public ::testing::Test {
protected:
    Recognition()
    {
        serverModule.SetServerInterface(server.get());
        serverModule.SetResources(registry.get(), registry.get());
        config->EndCookieThread();
    }
    ~Recognition() override
    {
        serverModule.SetResources(nullptr, nullptr);
        serverModule.SetServerInterface(nullptr);
        registry->Stop();
    }

    Com::Ref<CComObject<CookiePhone>> phoneOn(LONG port, enPhoneMode mode, std::optional<uint64_t> cookie = {})
    {
        auto phone = makeObject<CookiePhone>();
        phone->mode = mode;
        phone->portId = static_cast<SHORT>(port);
        phone->cookie.plant(cookie);
        config->EnterPhone(static_cast<SHORT>(port), static_cast<ITovikComponent*>(phone.get()));
        return phone;
    }
    // A ready report and one cycle of the cookie thread.
    void report(LONG port, enPhoneMode mode)
    {
        EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, mode, port), S_OK);
        EXPECT_TRUE(config->CookieCycle());
    }
    std::vector<RequestedEvent> phonePortEvents()
    {
        std::vector<RequestedEvent> found;
        for (const RequestedEvent& e : server->take()) {
            if (e.event == serverEventUpdatePhonePortStatus) {
                found.push_back(e);
            }
        }
        return found;
    }

    Com::Ref<CComObject<RecordingServerEx>> server = makeObject<RecordingServerEx>();
    Com::Ref<CComObject<CTovikResources>> registry = makeObject<CTovikResources>();
    Com::Ref<CComObject<CTovikPortConfig>> config = makeObject<CTovikPortConfig>();
};

TEST_F(Recognition, ADiagnosticPhoneWithoutACookieGetsANewOneAndKeepsItWhenReportedAgain)
{
    const auto phone = phoneOn(portA, modeDiagnostic);
    report(portA, modeDiagnostic);
    const auto writes = phone->cookie.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(phone->cookie.cookie(), writes[0]);
    EXPECT_EQ(config->CookiesForTest(), (Cookies{{portA, writes[0]}}));

    report(portA, modeDiagnostic);
    EXPECT_EQ(phone->cookie.writes(), (std::vector<uint64_t>{writes[0], writes[0]})) << "written back unchanged";
    EXPECT_EQ(config->CookiesForTest(), (Cookies{{portA, writes[0]}}));
    EXPECT_TRUE(phonePortEvents().empty());
    EXPECT_TRUE(config->PendingCookiesForTest().empty());
}

// One phone, known on port A, reported on port A or B in a mode, with its answers scripted:
// what the phone is written, what the cookie map holds after, and event 14.
TEST_F(Recognition, RecognitionAsATable)
{
    const struct {
        const char* name;
        bool knownOnA;                 // a first cycle on port A gave it a cookie
        std::optional<uint64_t> holds; // else: what the phone holds at the start
        LONG port;
        enPhoneMode mode;
        Request scripted;
        Answer answer;
        int newWrites; // writes of the second cycle; -1: one, of a cookie the server made
        bool moved;    // the map then holds the cookie for `port` only
        bool event;
    } cases[] = {
        {"known, download mode on B: event and move",
         true,
         {},
         portB,
         modeDownload,
         Request::DownloadRead,
         Answer::Normal,
         0,
         true,
         true},
        {"known, diagnostic mode on B: move without event",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticRead,
         Answer::Normal,
         1,
         true,
         false},
        {"known, download mode on A: nothing moves",
         true,
         {},
         portA,
         modeDownload,
         Request::DownloadRead,
         Answer::Normal,
         0,
         false,
         false},
        {"unknown cookie read with status 0: a new cookie", false, planted, portB, modeDiagnostic,
         Request::DiagnosticRead, Answer::Normal, -1, true, false},
        {"read with status 1: a new cookie", false, planted, portB, modeDiagnostic, Request::DiagnosticRead,
         Answer::FailedStatus, -1, true, false},
        {"unknown cookie in download mode: recorded as read", false, planted, portB, modeDownload,
         Request::DownloadRead, Answer::Normal, 0, true, false},
        {"truncated diagnostic read: nothing",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticRead,
         Answer::Short,
         0,
         false,
         false},
        {"truncated download read: nothing",
         true,
         {},
         portB,
         modeDownload,
         Request::DownloadRead,
         Answer::Short,
         0,
         false,
         false},
        {"silent diagnostic read: nothing",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticRead,
         Answer::Silent,
         0,
         false,
         false},
        {"silent download read: nothing",
         true,
         {},
         portB,
         modeDownload,
         Request::DownloadRead,
         Answer::Silent,
         0,
         false,
         false},
        {"write back refused with status 1: no move",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticWrite,
         Answer::FailedStatus,
         1,
         false,
         false},
        {"write back with a wrong header: no move",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticWrite,
         Answer::WrongHeader,
         1,
         false,
         false},
        {"write back unanswered: no move",
         true,
         {},
         portB,
         modeDiagnostic,
         Request::DiagnosticWrite,
         Answer::Silent,
         1,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = makeObject<CTovikPortConfig>();
        config->EndCookieThread();
        server->take();
        const auto phone = makeObject<CookiePhone>();
        phone->cookie.plant(c.holds);
        config->EnterPhone(static_cast<SHORT>(portA), static_cast<ITovikComponent*>(phone.get()));
        Cookies before;
        if (c.knownOnA) {
            EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, modeDiagnostic, portA), S_OK);
            EXPECT_TRUE(config->CookieCycle());
            before = config->CookiesForTest();
            ASSERT_EQ(before.size(), 1u);
        }
        const std::optional<uint64_t> held = phone->cookie.cookie();
        const size_t writesBefore = phone->cookie.writes().size();
        phone->mode = c.mode;
        phone->cookie.setAnswer(c.scripted, c.answer);
        config->EnterPhone(static_cast<SHORT>(c.port), static_cast<ITovikComponent*>(phone.get()));
        EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, c.mode, c.port), S_OK);
        EXPECT_TRUE(config->CookieCycle());

        const auto writes = phone->cookie.writes();
        const size_t newWrites = writes.size() - writesBefore;
        uint64_t expected = held.value_or(0);
        if (c.newWrites < 0) {
            ASSERT_EQ(newWrites, 1u);
            EXPECT_NE(writes.back(), planted) << "a cookie of the server's own";
            expected = writes.back();
        } else {
            EXPECT_EQ(newWrites, static_cast<size_t>(c.newWrites));
            if (newWrites != 0) {
                EXPECT_EQ(writes.back(), held.value_or(0)) << "the known cookie written back";
            }
        }
        if (c.moved) {
            EXPECT_EQ(config->CookiesForTest(), (Cookies{{c.port, expected}}));
        } else {
            EXPECT_EQ(config->CookiesForTest(), before);
        }
        std::vector<RequestedEvent> events;
        for (const RequestedEvent& e : server->take()) {
            if (e.event == serverEventUpdatePhonePortStatus) {
                events.push_back(e);
            }
        }
        if (c.event) {
            EXPECT_EQ(events,
                      (std::vector<RequestedEvent>{{serverEventUpdatePhonePortStatus, SHORT(portA), SHORT(portB)}}));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(Recognition, OnlyReadyPhonesInDiagnosticOrDownloadModeArePendingAndTheLatestModeWins)
{
    const struct {
        enPhoneStatus status;
        enPhoneMode mode;
    } ignored[] = {
        {phoneStatusReady, modeDiagnosticOffline},    {phoneStatusReady, modeNone},
        {phoneStatusReady, modeStreamDownload},       {phoneStatusReady, modeReset},
        {phoneStatusPhoneNotPresent, modeDiagnostic}, {phoneStatusInitializationInProgress, modeDownload},
        {phoneStatusPortNotPresent, modeDiagnostic},
    };
    for (const auto& c : ignored) {
        EXPECT_EQ(config->cookieEventCallBack(c.status, c.mode, portA), S_OK);
    }
    EXPECT_TRUE(config->PendingCookiesForTest().empty());

    EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, modeDiagnostic, portB), S_OK);
    EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, modeDownload, portA), S_OK);
    EXPECT_EQ(config->cookieEventCallBack(phoneStatusReady, modeDiagnostic, portA), S_OK);
    EXPECT_EQ(config->PendingCookiesForTest(),
              (std::map<int32_t, enPhoneMode>{{portA, modeDiagnostic}, {portB, modeDiagnostic}}));

    // A cycle takes them all; a port without a phone is passed over.
    const auto phone = phoneOn(portB, modeDiagnostic);
    EXPECT_TRUE(config->CookieCycle());
    EXPECT_TRUE(config->PendingCookiesForTest().empty());
    EXPECT_EQ(phone->cookie.writes().size(), 1u);
    EXPECT_EQ(config->CookiesForTest().count(portA), 0u);
}

// The uid: a BSTR of 8 characters or an array of plain values with 8 bytes of data.
TEST_F(Recognition, GetPortIdByUidRefusesUnusableUidsAndAnEmptyConfiguration)
{
    SHORT id = -7;
    CComVariant bstr(CComBSTR(u"ABCDEFGH"));
    EXPECT_EQ(config->GetPortIdByUid(bstr, &id), E_INVALIDARG) << "no ports";
    EXPECT_EQ(config->GetPortIdByUid(bstr, nullptr), E_POINTER);

    Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
    item->portId = SHORT(portA);
    item->physicalName = u"COM7";
    ASSERT_EQ(config->StorePortItem(item, SHORT(portA)), S_OK);

    std::vector<CComVariant> uids;
    uids.emplace_back(CComBSTR(u"ABCDEFG"));
    uids.emplace_back(CComBSTR(u"ABCDEFGHI"));
    {
        Com::OwnedBstr withNul(SysAllocStringLen(u"ABC\0EFGH", 8));
        VARIANT v{};
        v.vt = VT_BSTR;
        v.bstrVal = withNul.get();
        uids.emplace_back(v); // 3 characters before the NUL
    }
    uids.emplace_back(int32_t(0x44434241));
    {
        const BYTE seven[7] = {1, 2, 3, 4, 5, 6, 7};
        SafeArrayVariant array;
        array.createOneDim(VT_UI1, 7, seven);
        uids.emplace_back(array.getVariant());
    }
    {
        SafeArrayVariant array;
        array.createOneDim(VT_BSTR, 8);
        uids.emplace_back(array.getVariant());
    }
    {
        SafeArrayVariant array;
        array.createOneDim(VT_VARIANT, 2);
        uids.emplace_back(array.getVariant());
    }
    {
        VARIANT noArray{};
        noArray.vt = VT_ARRAY | VT_UI1; // and no array
        uids.emplace_back(noArray);
    }
    for (const CComVariant& uid : uids) {
        SCOPED_TRACE(uid.vt);
        EXPECT_EQ(config->GetPortIdByUid(uid, &id), E_INVALIDARG);
    }
    EXPECT_EQ(id, -7);
}

// The first pass finds a recorded cookie of a configured port; the second asks the phones
// (diagnostic read in the diagnostic modes, download read otherwise).
TEST_F(Recognition, GetPortIdByUidAsATable)
{
    const auto uidOf = [](int which, uint64_t cookie) {
        if (which == 0) {
            std::u16string text;
            for (int i = 0; i < 8; ++i) {
                text += static_cast<char16_t>((cookie >> (8 * i)) & 0xFF);
            }
            return CComVariant(CComBSTR(text.c_str()));
        }
        BYTE bytes[10] = {};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<BYTE>(cookie >> (8 * i));
        }
        SafeArrayVariant array;
        if (which == 1) {
            array.createOneDim(VT_UI1, 10, bytes);
        } else { // two 32-bit values of a 2 x 1 array
            ULONG counts[2] = {1, 2};
            array.createWithCounts(2, VT_UI4, counts);
            void* data = nullptr;
            array.accessData(&data);
            std::memcpy(data, bytes, 8);
            array.unaccessData();
        }
        return CComVariant(array.getVariant());
    };
    const auto store = [&](LONG port) {
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = SHORT(port);
        item->physicalName = port == portA ? u"COM7" : u"COM8";
        ASSERT_EQ(config->StorePortItem(item, SHORT(port)), S_OK);
    };
    const auto enter = [&](SHORT instance, const Com::Ref<CComObject<CookiePhone>>& phone) {
        auto entry = std::make_unique<ItemComponent>();
        entry->InstanceId = instance;
        entry->Category = accPhone;
        entry->Component = static_cast<ITovikComponent*>(phone.get());
        ASSERT_EQ(registry->AddComponent(std::move(entry)), S_OK);
    };

    // Port A's phone was recorded with its cookie by a cycle; port B's phone holds another.
    store(portA);
    store(portB);
    const auto phoneA = phoneOn(portA, modeDownload, plantedA);
    report(portA, modeDownload);
    ASSERT_EQ(config->CookiesForTest(), (Cookies{{portA, plantedA}}));
    const auto phoneB = phoneOn(portB, modeDiagnosticOffline, planted);
    enter(1, phoneA);
    enter(2, phoneB);
    phoneA->takeKinds();

    for (int which : {0, 1, 2}) {
        SCOPED_TRACE(which);
        SHORT id = -7;
        EXPECT_EQ(config->GetPortIdByUid(uidOf(which, plantedA), &id), S_OK);
        EXPECT_EQ(id, portA);
        EXPECT_TRUE(phoneA->takeKinds().empty()) << "found by the first pass, no phone asked";

        id = -7;
        EXPECT_EQ(config->GetPortIdByUid(uidOf(which, planted), &id), S_OK);
        EXPECT_EQ(id, portB);
        EXPECT_EQ(phoneB->takeKinds(), std::vector<LONG>{1}) << "a diagnostic read in offline diagnostic mode";
        EXPECT_EQ(phoneA->takeKinds(), std::vector<LONG>{5}) << "port A's phone asked first, in its mode's kind";
    }

    // In download mode, a download read.
    phoneB->mode = modeDownload;
    SHORT id = -7;
    EXPECT_EQ(config->GetPortIdByUid(uidOf(1, planted), &id), S_OK);
    EXPECT_EQ(id, portB);
    EXPECT_EQ(phoneB->takeKinds(), std::vector<LONG>{5});

    // The phones answer without a match: a failure, the out value untouched.
    id = -7;
    const HRESULT none = config->GetPortIdByUid(uidOf(1, 0x0102030405060708ull), &id);
    EXPECT_TRUE(FAILED(none)) << std::hex << none;
    EXPECT_EQ(id, -7);
    // A phone that does not answer: its exchange's failure is the answer.
    phoneA->cookie.setAnswer(Request::DownloadRead, Answer::Silent);
    phoneB->cookie.setAnswer(Request::DownloadRead, Answer::Silent);
    EXPECT_EQ(config->GetPortIdByUid(uidOf(1, 0x0102030405060708ull), &id), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_EQ(id, -7);

    // A cookie recorded for a port that was removed is not found by the first pass.
    EXPECT_EQ(config->RemovePortItem(SHORT(portA)), true);
    phoneA->cookie.setAnswer(Request::DownloadRead, Answer::Normal);
    EXPECT_EQ(config->CookiesForTest().count(portA), 1u) << "the record stays";
    phoneA->takeKinds();
    const HRESULT removed = config->GetPortIdByUid(uidOf(1, plantedA), &id);
    EXPECT_TRUE(FAILED(removed)) << std::hex << removed;
    EXPECT_EQ(id, -7);
    EXPECT_TRUE(phoneA->takeKinds().empty()) << "only configured ports are asked";
}

// The end of the cookie thread.
TEST(CookieThread, ReleasingTheConfigurationWhileTheThreadPausesReturnsOnceItEnded)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> steps;
    auto config = makeObject<CTovikPortConfig>();
    config->EndCookieThread();
    const HANDLE cookieLock = config->cookieLockForTest();
    config->setCookieWaitForTest([&, cookieLock](HANDLE handle, DWORD ms) {
        const std::string what = handle == cookieLock ? "lock" : "pause";
        {
            std::lock_guard guard(lock);
            steps.push_back(what);
            changed.notify_all();
        }
        const DWORD result = WaitForSingleObject(handle, ms == INFINITE ? INFINITE : 20000);
        std::lock_guard guard(lock);
        steps.push_back(what + " ended");
        return result;
    });
    config->StartCookieThread();
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return !steps.empty() && steps.back() == "pause"; }));
    }
    config.reset(); // the last reference: FinalRelease wakes and joins the thread
    EXPECT_EQ(steps, (std::vector<std::string>{"lock", "lock ended", "pause", "pause ended"}));
}

TEST_F(Recognition, ReleasingTheConfigurationWhileTheThreadIsInsideAnExchangeReturnsOnceItEnded)
{
    auto other = makeObject<CTovikPortConfig>();
    const auto phone = makeObject<CookiePhone>();
    phone->holdExchanges = true;
    other->EnterPhone(SHORT(portA), static_cast<ITovikComponent*>(phone.get()));
    EXPECT_EQ(other->cookieEventCallBack(phoneStatusReady, modeDownload, portA), S_OK);
    ASSERT_TRUE(phone->gate.waitUntilInside());
    other.reset(); // waits for the exchange's time-out, then for the thread
    EXPECT_EQ(phone->gate.passed(), 1);
    phone->AddRef();
    EXPECT_EQ(phone->Release(), 1u) << "the thread let go of the phone";
}

TEST(CookieThread, ALockWhoseWaitFailsIsTriedAgainOnlyAfterThePause)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<bool, DWORD>> waits; // (on the cookie lock, milliseconds)
    auto config = makeObject<CTovikPortConfig>();
    config->EndCookieThread();
    const HANDLE cookieLock = config->cookieLockForTest();
    config->setCookieWaitForTest([&, cookieLock](HANDLE handle, DWORD ms) -> DWORD {
        std::lock_guard guard(lock);
        waits.emplace_back(handle == cookieLock, ms);
        changed.notify_all();
        return handle == cookieLock ? WAIT_FAILED : WAIT_TIMEOUT; // the pause returns at once here
    });
    config->StartCookieThread();
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return waits.size() >= 20; }));
    }
    config->EndCookieThread();
    ASSERT_GE(waits.size(), 20u);
    for (size_t i = 0; i < waits.size(); ++i) {
        const bool onLock = i % 2 == 0;
        EXPECT_EQ(waits[i], std::make_pair(onLock, onLock ? INFINITE : DWORD(100))) << i;
    }
}

} // namespace PortCookieTest_test
