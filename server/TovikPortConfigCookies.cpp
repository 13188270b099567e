// CTovikPortConfig: phone recognition by session cookie (TovikPortConfig.h says what it does).
#include "TovikPortConfig.h"

#include "ComCallGuard.h"
#include "ConfigurationSave.h"
#include "TovikModule.h"
#include "Trace.h"

#include "ComSupport/SafeArrayVariant.h"
#include "Packets/CookieSend.h"
#include "Packets/Transaction.h"
#include "com/Apartment.h"
#include "com/Guid.h"
#include "contract/PhoneInterfaces.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Mutex.h"

#include <cstring>
#include <optional>
#include <vector>

using Zelk::Threading::CriticalSectionWrapper;

namespace {

using DiagRead =
    Packets::Transaction<Packets::Diag::Requests::SessionCookieReader, Packets::Diag::Responses::SessionCookieReader,
                         Packets::Diag::ValidateCookieReadRequestResponseFunctor>;
using DiagWrite =
    Packets::Transaction<Packets::Diag::Requests::SessionCookieWriter, Packets::Diag::Responses::SessionCookieWriter,
                         Packets::Diag::ValidateCookieWriteRequestResponseFunctor>;
using DownloadRead = Packets::Transaction<Packets::Download::Requests::SessionCookieReader,
                                          Packets::Download::Responses::SessionCookieReader,
                                          Packets::Download::ValidateDownloadCookieReadRequestResponseFunctor>;

// A diagnostic phone may need a read and then a write, so one port can take two of these, 3000 ms,
// while m_cookieLock is held.
constexpr DWORD cookieExchangeMs = 1500; // each exchange of the cookie thread
constexpr DWORD lookupExchangeMs = 2000; // each exchange of GetPortIdByUid
// It is also the delay before CookieCycle tries again after failing to get the lock. Setting
// m_cookieWake cuts it short.
constexpr DWORD cookiePauseMs = 100;     // the cookie thread's pause after each cycle

// The cookie a uid gives: a BSTR of exactly 8 characters before its first NUL (the low byte of
// each), or an array of plain values with at least 8 bytes of data (the first 8). Nothing
// otherwise.
std::optional<uint64_t> cookieOfUid(const VARIANT& uid)
{
    BYTE bytes[Packets::cookieSize] = {};
    if (uid.vt == VT_BSTR) {
        const BSTR text = uid.bstrVal;
        size_t length = 0;
        // Counting stops at the first NUL, so eight characters followed by a NUL and more text
        // still count as 8. A null BSTR counts as 0 and is turned away below.
        while (text != nullptr && length < SysStringLen(text) && text[length] != 0) {
            ++length;
        }
        if (length != Packets::cookieSize) {
            return std::nullopt;
        }
        for (size_t i = 0; i < Packets::cookieSize; ++i) {
            // Only the low byte survives: 0x0041 and 0x0141 both give 0x41.
            bytes[i] = static_cast<BYTE>(text[i]);
        }
        return Packets::cookieFromBytes(bytes);
    }
    // An array passed by reference is turned away as well; only an array held directly in the
    // VARIANT goes on.
    if ((uid.vt & VT_ARRAY) == 0 || (uid.vt & VT_BYREF) != 0) {
        return std::nullopt;
    }
    // The mask strips the VT_ARRAY flag and leaves the element type, so VT_ARRAY | VT_UI1 is
    // tested as VT_UI1.
    switch (uid.vt & VT_TYPEMASK) {
    case VT_BSTR:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_RECORD: return std::nullopt; // their bytes are addresses
    default: break;
    }
    try {
        SafeArrayVariant array(uid);
        SAFEARRAY* const held = array.getArray();
        if (held == nullptr) {
            return std::nullopt;
        }
        // The data size is the element size times the bound of every dimension: four VT_UI2
        // elements give 2 * 4 = 8 and pass, seven VT_UI1 give 7 and do not. An empty dimension
        // makes the product 0, so the data of an empty array is never read.
        uint64_t size = SafeArrayGetElemsize(held);
        for (UINT d = 0; d < SafeArrayGetDim(held); ++d) {
            size *= held->rgsabound[d].cElements;
        }
        if (size < Packets::cookieSize) {
            return std::nullopt;
        }
        void* data = nullptr;
        SafeArrayVariant::check(array.accessData(&data));
        std::memcpy(bytes, data, Packets::cookieSize);
        array.unaccessData();
        return Packets::cookieFromBytes(bytes);
    } catch (const _com_error&) {
        return std::nullopt; // an array that cannot be copied is no uid either
    }
}

// A success leaves `failure` alone, so an earlier error survives later calls that succeed, and a
// later error replaces it.
void keepFailure(HRESULT& failure, HRESULT hr)
{
    if (FAILED(hr)) {
        failure = hr;
    }
}

// Asks the phone for its cookie (first form of the exchange, 2000 ms): whether it holds this
// one. A phone that holds none (cookie length 0) holds no cookie at all, whatever its bytes. A
// failed exchange keeps its COM error in `failure`.
template<class Read>
bool phoneHoldsCookie(IUnknown* phone, uint64_t cookie, HRESULT& failure)
{
    Read read(phone, lookupExchangeMs);
    if (!read.exchange()) {
        keepFailure(failure, read.lastComError().Error());
        return false;
    }
    return read.response().cookieLength() != 0 && read.response().cookie() == cookie;
}

} // namespace

// Builds the cookie from Data1, Data2 and Data3; Data4 plays no part. The middle term is
// sign-extended, so a Data2 of 0x8000 or more takes one from the upper half: Data1 = 1, Data2 =
// 0x8000, Data3 = 5 gives 0x0000000080000005, while Data2 = 0x7FFF gives 0x000000017FFF0005. The
// unsigned sum wraps without error.
uint64_t CTovikPortConfig::CookieFromGuid(const GUID& guid)
{
    const auto high = static_cast<uint64_t>(guid.Data1) << 32;
    const auto middle = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(guid.Data2) << 16));
    return high + static_cast<uint64_t>(middle) + guid.Data3;
}

// Only notes the port and its mode in m_pendingCookies; CookieCycle does the exchange with the
// phone later, so the notifier does not wait for one. A second notice for the same port before the
// next cycle replaces the mode of the first. The answer is S_OK even when the notice is not kept.
HRESULT CTovikPortConfig::cookieEventCallBack(enPhoneStatus PhoneStatus, enPhoneMode PhoneMode, LONG PortId)
{
    if (PhoneStatus != phoneStatusReady || (PhoneMode != modeDownload && PhoneMode != modeDiagnostic)) {
        return S_OK;
    }
    try {
        const CookieLockHold hold(m_cookieLock);
        if (hold.held()) {
            m_pendingCookies[PortId] = PhoneMode;
        }
    } catch (...) {
        TraceMessage("TOVIK Server: the cookie notice of port %d (mode %d) is lost: %s", static_cast<int>(PortId),
                     static_cast<int>(PhoneMode), CurrentExceptionReason().c_str());
    }
    return S_OK;
}

void CTovikPortConfig::EnterPhone(SHORT portId, ITovikComponent* phone)
{
    const CriticalSectionWrapper::Hold hold(m_portMapLock);
    m_phones[portId] = phone;
}

// Both waits of the cookie thread, the one for the lock and the pause, pass through here, so an
// m_cookieWait that is set decides the result of each.
DWORD CTovikPortConfig::waitCookie(HANDLE handle, DWORD milliseconds)
{
    return m_cookieWait ? m_cookieWait(handle, milliseconds) : WaitForSingleObject(handle, milliseconds);
}

// Does nothing while a thread handle is stored. The handle stays until EndCookieThread, even when
// CookieCycle has ended the thread by itself, so a restart needs EndCookieThread first.
void CTovikPortConfig::StartCookieThread()
{
    platform::LockGuard guard(m_cookieThreadLock);
    if (m_cookieThread) {
        return;
    }
    // Cleared before the thread begins, or its loop would end at the first test.
    m_cookieStop.store(false);
    // A wake meant for a thread that has ended must not cut the new one's first pause short.
    if (m_cookieWake) {
        ResetEvent(m_cookieWake.get());
    }
    unsigned threadId = 0;
    const uintptr_t thread = platform::beginThreadEx(nullptr, 0, &CTovikPortConfig::CookieThread, this, 0, &threadId);
    if (thread == 0) {
        TraceMessage("TOVIK Server: the cookie thread cannot start");
        return;
    }
    m_cookieThread.reset(reinterpret_cast<HANDLE>(thread));
    // Kept so that EndCookieThread can tell a call made on the cookie thread itself.
    m_cookieThreadId = threadId;
}

// Holds m_cookieThreadLock through the wait, so a start at the same time waits until the old
// thread is gone. An exchange already under way is not cut short; the stop is seen after it.
void CTovikPortConfig::EndCookieThread()
{
    platform::LockGuard guard(m_cookieThreadLock);
    if (!m_cookieThread) {
        return;
    }
    // The flag goes before the event, so that the woken thread finds it set.
    m_cookieStop.store(true);
    if (m_cookieWake) {
        SetEvent(m_cookieWake.get());
    }
    // The cookie thread cannot wait for its own end. When it calls this itself, the flag stays set
    // and its loop ends on return.
    if (GetCurrentThreadId() != m_cookieThreadId) {
        WaitForSingleObject(m_cookieThread.get(), INFINITE);
        m_cookieStop.store(false); // CookieCycle, called by others from now on, handles its entries
    }
    m_cookieThread.reset();
    m_cookieThreadId = 0;
}

// The context is the bare object, with no reference counted for the thread, so the object must
// live until EndCookieThread has waited for it.
unsigned CTovikPortConfig::CookieThread(void* context)
{
    auto* const config = static_cast<CTovikPortConfig*>(context);
    const HRESULT init = CoInitialize(nullptr);
    while (!config->m_cookieStop.load()) {
        if (!config->CookieCycle()) {
            break;
        }
        // Tested again so that a stop arriving during the cycle does not sit through the pause.
        if (config->m_cookieStop.load()) {
            break;
        }
        config->waitCookie(config->m_cookieWake.get(), cookiePauseMs);
    }
    // S_FALSE also counts as an initialization and needs its CoUninitialize; a failed CoInitialize
    // must not be balanced.
    if (init == S_OK || init == S_FALSE) {
        CoUninitialize();
    }
    return 0;
}

// Takes all pending notices at once and handles them one by one. False, which ends the thread,
// comes only from an abandoned lock.
bool CTovikPortConfig::CookieCycle()
{
    std::map<int32_t, enPhoneMode> taken;
    {
        const DWORD result = waitCookie(m_cookieLock.handle(), INFINITE);
        const CookieLockHold hold(m_cookieLock, result);
        if (result == WAIT_ABANDONED) {
            return false;
        }
        if (!hold.held()) {
            return true; // the pause follows before the next try
        }
        // The swap empties the shared map, and the lock is released before the first exchange.
        // HandleCookieEvent takes it again for each port, so new notices can come in between.
        taken.swap(m_pendingCookies);
    }
    for (const auto& [portId, mode] : taken) {
        // The entries not yet handled are dropped with `taken`; they are no longer in
        // m_pendingCookies.
        if (m_cookieStop.load()) {
            break;
        }
        HandleCookieEvent(portId, mode);
    }
    return true;
}

// The phone is looked up under m_portMapLock, and that lock is released before m_cookieLock is
// taken, so the two are not nested here and the port map stays free during the exchange.
void CTovikPortConfig::HandleCookieEvent(LONG portId, enPhoneMode mode)
{
    Com::Ref<ITovikComponent> phone;
    {
        const CriticalSectionWrapper::Hold hold(m_portMapLock);
        const auto found = m_phones.find(portId);
        if (found == m_phones.end()) {
            return;
        }
        phone = found->second;
    }
    // Held across the whole exchange, so that the owner found in m_cookies is still right when the
    // map is changed.
    const CookieLockHold hold(m_cookieLock);
    if (!hold.held()) {
        return;
    }
    if (mode == modeDiagnostic) {
        ReadOrWriteDiagCookie(portId, phone.get());
    } else if (mode == modeDownload || mode == modeStreamDownload) {
        ReadDownloadCookie(portId, phone.get());
    }
}

// The map is keyed by port, so finding a cookie means walking it. The caller holds m_cookieLock,
// and the iterator is good only until that entry is erased.
std::map<int32_t, uint64_t>::iterator CTovikPortConfig::FindCookieOwner(uint64_t cookie)
{
    for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it) {
        if (it->second == cookie) {
            return it;
        }
    }
    return m_cookies.end();
}

// Keeps one cookie per port. emplace does not overwrite, so a differing entry must be erased
// first: port 5 going from cookie A to B would otherwise stay at A. The same cookie again changes
// nothing.
void CTovikPortConfig::recordCookie(int32_t portId, uint64_t cookie)
{
    const auto found = m_cookies.find(portId);
    if (found != m_cookies.end() && found->second != cookie) {
        m_cookies.erase(found);
    }
    m_cookies.emplace(portId, cookie);
}

// Only reads: a phone in download mode is never given a cookie here, and one without a cookie
// leaves m_cookies as it was.
void CTovikPortConfig::ReadDownloadCookie(LONG portId, ITovikComponent* phone)
{
    if (phone == nullptr) {
        return;
    }
    try {
        DownloadRead read(phone, cookieExchangeMs);
        DWORD registration = 0;
        if (FAILED(Packets::registerForExchange(phone, &registration)) || !read.exchange(registration) ||
            read.response().cookieLength() == 0) {
            return;
        }
        const uint64_t cookie = read.response().cookie();
        const auto owner = FindCookieOwner(cookie);
        // The phone has moved. If its cookie is recorded for port 3 and is now read on port 7, the
        // event carries 3 and 7, entry 3 goes and 7 is recorded. The event comes before the erase
        // because it reads owner->first.
        if (owner != m_cookies.end() && owner->first != portId) {
            requestEvent(serverEventUpdatePhonePortStatus, static_cast<SHORT>(owner->first),
                         static_cast<SHORT>(portId));
            m_cookies.erase(owner);
        }
        recordCookie(portId, cookie);
    } catch (...) {
        TraceMessage("TOVIK Server: the download cookie of port %d is not read: %s", static_cast<int>(portId),
                     CurrentExceptionReason().c_str());
    }
}

// True only when the registration, the exchange and the phone's own status (0) all succeed. The
// write registers anew and does not reuse the registration of the read.
bool CTovikPortConfig::writeDiagCookie(ITovikComponent* phone, uint64_t cookie)
{
    DiagWrite write(phone, cookieExchangeMs);
    write.request().setCookieLength(Packets::cookieSize);
    write.request().setCookie(cookie);
    DWORD registration = 0;
    return SUCCEEDED(Packets::registerForExchange(phone, &registration)) && write.exchange(registration) &&
           write.response().status() == 0;
}

// A phone whose cookie is already in m_cookies keeps it; one with no cookie, an unknown one or a
// bad status gets a new one. The caller holds m_cookieLock.
void CTovikPortConfig::ReadOrWriteDiagCookie(LONG portId, ITovikComponent* phone)
{
    if (phone == nullptr) {
        return;
    }
    try {
        DiagRead read(phone, cookieExchangeMs);
        DWORD registration = 0;
        if (FAILED(Packets::registerForExchange(phone, &registration)) || !read.exchange(registration)) {
            return;
        }
        const auto& response = read.response();
        if (response.status() == 0 && response.cookieLength() != 0 &&
            FindCookieOwner(response.cookie()) != m_cookies.end()) {
            const uint64_t cookie = response.cookie();
            // Written back even though the phone just reported it. If that fails, m_cookies stays
            // untouched and the old port keeps the entry.
            if (!writeDiagCookie(phone, cookie)) {
                return;
            }
            const auto owner = FindCookieOwner(cookie);
            // The phone came from another port: its old entry goes, so that one cookie never names
            // two ports. No event is requested here, unlike in ReadDownloadCookie.
            if (owner != m_cookies.end() && owner->first != portId) {
                m_cookies.erase(owner);
            }
            recordCookie(portId, cookie);
            return;
        }
        GUID guid{};
        CoCreateGuid(&guid);
        const uint64_t cookie = CookieFromGuid(guid);
        // Recorded only once the phone has accepted it, so the map holds no cookie that a phone
        // refused.
        if (writeDiagCookie(phone, cookie)) {
            recordCookie(portId, cookie);
        }
    } catch (...) {
        TraceMessage("TOVIK Server: the diagnostic cookie of port %d is not read or written: %s",
                     static_cast<int>(portId), CurrentExceptionReason().c_str());
    }
}

// Looks first among the recorded cookies, which needs no phone, and then asks the phones port by
// port. *pPortId is written only on a match.
HRESULT CTovikPortConfig::GetPortIdByUid(VARIANT uid, SHORT* pPortId)
{
    if (pPortId == nullptr) {
        return E_POINTER;
    }
    return guardedComCall([&]() -> HRESULT {
        const std::optional<uint64_t> cookie = cookieOfUid(uid);
        if (!cookie) {
            return E_INVALIDARG;
        }
        std::vector<SHORT> ports;
        {
            // The ids are copied so that m_portMapLock is not held while phones are asked.
            const CriticalSectionWrapper::Hold hold(m_portMapLock);
            for (const auto& entry : m_ports) {
                ports.push_back(entry.first);
            }
        }
        if (ports.empty()) {
            return E_INVALIDARG;
        }
        {
            const CookieLockHold hold(m_cookieLock);
            // Without the lock the recorded cookies are skipped and the phones decide.
            if (hold.held()) {
                for (const SHORT port : ports) {
                    const auto found = m_cookies.find(port);
                    if (found != m_cookies.end() && found->second == *cookie) {
                        *pPortId = port;
                        return S_OK;
                    }
                }
            }
        }
        HRESULT failure = S_OK; // the last failure met
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        for (const SHORT port : ports) {
            if (!registry) {
                break;
            }
            // The try is inside the loop, so a COM error on one port is kept and the next port is
            // still asked.
            try {
                Com::Ref<ITovikPhone> phone;
                const HRESULT hr = registry->GetPhoneByPortId(port, &phone);
                if (FAILED(hr) || !phone) {
                    keepFailure(failure, hr);
                    continue;
                }
                Com::Ref<IPacketTransport> transport;
                if (!(transport = Com::query<IPacketTransport>(phone.get()))) {
                    break; // the search ends without a match
                }
                enPhoneMode mode = modeNone;
                const HRESULT modeHr = phone->get_PhoneMode(&mode);
                if (FAILED(modeHr)) {
                    throw _com_error(modeHr);
                }
                if (mode == modeNone) {
                    continue;
                }
                // Both diagnostic modes use the diagnostic packets; every other mode except
                // modeNone, skipped above, uses the download ones.
                const bool found = mode == modeDiagnostic || mode == modeDiagnosticOffline
                                       ? phoneHoldsCookie<DiagRead>(phone.get(), *cookie, failure)
                                       : phoneHoldsCookie<DownloadRead>(phone.get(), *cookie, failure);
                if (found) {
                    *pPortId = port;
                    return S_OK;
                }
            } catch (const _com_error& error) {
                keepFailure(failure, error.Error());
            }
        }
        // If port 1 fails with E_ACCESSDENIED and port 2 answers with another cookie, the result
        // is E_ACCESSDENIED. E_FAIL means that no failure was met and no phone matched.
        return FAILED(failure) ? failure : E_FAIL;
    });
}

// Returns a copy made under the lock. An empty map can also mean that the lock was not obtained.
std::map<int32_t, enPhoneMode> CTovikPortConfig::PendingCookiesForTest()
{
    const CookieLockHold hold(m_cookieLock);
    if (!hold.held()) {
        return {};
    }
    return m_pendingCookies;
}

std::map<int32_t, uint64_t> CTovikPortConfig::CookiesForTest()
{
    const CookieLockHold hold(m_cookieLock);
    if (!hold.held()) {
        return {};
    }
    return m_cookies;
}
