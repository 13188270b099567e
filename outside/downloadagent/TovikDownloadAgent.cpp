/*
 * Runs NV backups, NV restores and image downloads, one at a time, each on a thread of its own.
 * The public calls check and copy their arguments, wrap the work in a closure and pass it to
 * begin, which returns while the thread works. begin writes m_kinds and m_percent before that
 * thread starts; afterwards they are the thread's. The work fails by throwing and polls cancelled
 * between items or blocks, and the thread's body turns the outcome into the closing events.
 */
#include "TovikDownloadAgent.h"

#include "packet/ComponentLibrary.h"

#include "com/OwnedBstr.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace Zelk::Outside {

namespace {

constexpr ULONG nvListCapacity = 4096;
constexpr char16_t nvStreamPrefix[] = u"NV_";

// "NV_%05u" for an item id.
std::u16string nvStreamName(USHORT item)
{
    char text[16];
    std::snprintf(text, sizeof text, "NV_%05u", static_cast<unsigned>(item));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The item id of a stream named "NV_" and five digits; nothing for another name.
std::optional<USHORT> nvItemOf(const std::u16string_view name)
{
    const std::u16string_view prefix(nvStreamPrefix);
    if (name.size() != prefix.size() + 5 || name.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char16_t c : name.substr(prefix.size())) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - u'0');
    }
    // Five digits reach 99999, which fits value but not USHORT: "NV_65535" names an item, while
    // "NV_70000" is refused instead of wrapping round to 4464.
    return value <= 0xFFFF ? std::optional<USHORT>(static_cast<USHORT>(value)) : std::nullopt;
}

// True for exactly six ASCII digits. SysStringLen takes the length stored with the BSTR, so an
// embedded zero character counts and then fails the digit test.
bool isProgrammingCode(BSTR code)
{
    if (code == nullptr || SysStringLen(code) != 6) {
        return false;
    }
    return std::all_of(code, code + 6, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A failure of the phone: its time-outs and errors alike.
void phoneFailed(HRESULT hr)
{
    if (FAILED(hr)) {
        // Being no Failure, this lands in the catch-all of begin's thread, which reports
        // agentErrorPhoneFailed.
        throw std::runtime_error("phone");
    }
}

} // namespace

// The operation's thread holds a reference, so no work is under way here. If another thread
// dropped the last reference, Stop joins any ended thread. If the operation's thread did, Stop
// returns early and m_thread is still joinable; it has to be detached, because destroying a
// joinable std::thread terminates the process.
CTovikDownloadAgent::~CTovikDownloadAgent()
{
    Stop();
    // The operation's thread let go of the last reference: it ends right after.
    platform::LockGuard guard(m_runLock);
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

HRESULT CTovikDownloadAgent::Start()
{
    return S_OK;
}

HRESULT CTovikDownloadAgent::get_Name(BSTR* pVal)
{
    return AnswerComponentName(u"Tovik Download Agent", pVal);
}

HRESULT CTovikDownloadAgent::Stop()
{
    std::thread thread;
    {
        platform::LockGuard guard(m_runLock);
        if (!m_thread.joinable()) {
            return S_OK;
        }
        // Set before the thread check, so that a sink's call, which cannot join its own thread,
        // still ends the work at its next poll.
        m_cancel = true;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            return S_OK; // from a sink on the operation's thread: it ends by itself
        }
        // Moved out so that the join runs without the lock: a sink on the operation's thread may
        // be calling Stop and would otherwise wait for the lock while this call waits for the
        // thread.
        thread = std::move(m_thread);
    }
    thread.join();
    return S_OK;
}

HRESULT CTovikDownloadAgent::begin(Kinds kinds, std::function<void()> work)
{
    platform::ConditionGuard lock(m_runLock);
    if (m_running) {
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            return HRESULT_FROM_WIN32(ERROR_BUSY); // a sink of the ending operation
        }
        // The last operation has ended and is firing its last events: wait for them, without
        // the lock, which a sink's Stop takes.
        std::thread ending = std::move(m_thread);
        // Claims the agent before the lock is let go, so another begin during the join answers
        // ERROR_BUSY instead of starting a second thread.
        m_running = true;
        lock.unlock();
        ending.join();
        lock.lock();
    }
    // Reset only after the join: the ended operation still reads m_cancel, m_kinds and m_percent
    // while it fires its last events.
    m_cancel = false;
    m_running = true;
    m_kinds = kinds;
    m_percent = -1;
    // The thread holds the agent until it ends.
    GetUnknown()->AddRef();
    m_thread = std::thread([this, work = std::move(work)]() mutable {
        std::optional<TovikAgentError> failure;
        try {
            work();
        } catch (const Failure& f) {
            failure = f.id;
        } catch (...) {
            failure = agentErrorPhoneFailed;
        }
        work = nullptr; // lets go of the storage, the phone and what else the work held
        // The client may start the next operation as soon as it has the last event.
        m_running = false;
        // A cancelled work function returns normally, so the flag, not the absence of a failure,
        // tells a stopped operation from a finished one.
        if (!cancelled()) {
            if (failure) {
                const LONG id = static_cast<LONG>(*failure);
                // m_percent is still -1 when the work throws before its first progress, as
                // Restore's does for a malformed code; the event then carries 0.
                Fire_OnStatus(m_kinds.failed, id, std::max<LONG>(m_percent, 0));
                Fire_OnEvent(agentEventFailed, id);
                Fire_OnError(agentEventFailed, id);
            } else {
                Fire_OnStatus(m_kinds.done, 0, 100);
                Fire_OnEvent(agentEventDone, 0);
                Fire_OnComplete();
            }
        }
        // May destroy the agent on this thread, so no member may be touched after it.
        GetUnknown()->Release();
    });
    return S_OK;
}

void CTovikDownloadAgent::progress(LONG percent)
{
    percent = std::clamp<LONG>(percent, 0, 100);
    // Callers round down, so neighbouring values often agree: with 300 items the first two give 0,
    // already reported at the start, and the third gives 1.
    if (percent != m_percent && !cancelled()) {
        m_percent = percent;
        Fire_OnStatus(m_kinds.progress, 0, percent);
    }
}

Com::Ref<ITovikPhone> CTovikDownloadAgent::phone()
{
    Com::Ref<ITovikServer> server;
    {
        ObjectLock lock(this);
        // Only the copy is made under the lock; the calls into the server then run on this
        // reference without it.
        server = spHostServer;
    }
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPhone> found;
    if (!server || FAILED(server->GetITovikResources(&registry)) || !registry ||
        FAILED(registry->GetPhoneByPortId(nPortId.load(), &found)) || !found) {
        throw Failure{agentErrorNoPhone};
    }
    return found;
}

template<class I>
Com::Ref<I> CTovikDownloadAgent::module(ITovikPhone* phone, enPhoneModule type)
{
    Com::Ref<ITovikPhoneModule> module;
    Com::Ref<I> result;
    if (FAILED(phone->GetPhoneModule(type, 0, &module)) || !module || !(result = Com::query<I>(module.get()))) {
        throw Failure{agentErrorNoPhone};
    }
    return result;
}

HRESULT CTovikDownloadAgent::Backup(IStorage* storage, BSTR)
{
    if (storage == nullptr) {
        return E_POINTER;
    }
    Com::Ref<IStorage> held(storage);
    return begin({agentStatusNvProgress, agentStatusNvDone, agentStatusNvFailed},
                 [this, held]() { backup(held.get()); });
}

void CTovikDownloadAgent::backup(IStorage* storage)
{
    progress(0);
    const Com::Ref<ITovikPhone> p = phone();
    const auto items = module<ITovikNvItems>(p.get(), pmAlmire);
    const auto reader = module<ITovikAlmireModule>(p.get(), pmAlmire);
    std::vector<USHORT> ids(nvListCapacity);
    ULONG count = 0;
    phoneFailed(items->ListNvItems(nvListCapacity, ids.data(), &count));
    ids.resize(count);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (cancelled()) {
            return;
        }
        BYTE buffer[NvItemBufferSize] = {};
        USHORT status = 4;
        phoneFailed(reader->ReadNvItem(ids[i], 0, buffer, &status));
        if (status == NvStatusDone) {
            Com::Ref<IStream> stream;
            ULONG written = 0;
            const std::u16string name = nvStreamName(ids[i]);
            // STGM_CREATE replaces a stream of the same name, so a backup into a used storage
            // overwrites the items it reads and leaves the other streams as they were.
            if (FAILED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                             &stream)) ||
                !stream || FAILED(stream->Write(buffer, sizeof buffer, &written)) || written != sizeof buffer) {
                throw Failure{agentErrorStorage};
            }
        }
        // Items left out count too, so the last one brings 100. An empty list skips the loop and
        // with it the division by zero.
        progress(static_cast<LONG>((i + 1) * 100 / ids.size()));
    }
}

HRESULT CTovikDownloadAgent::Restore(IStorage* storage, BSTR code, LONG, LONG, LONG)
{
    if (storage == nullptr) {
        return E_POINTER;
    }
    Com::Ref<IStorage> held(storage);
    const bool wellFormed = isProgrammingCode(code);
    // The caller's BSTR is copied for the thread. A malformed code does not fail the call itself:
    // it arrives as an agentErrorBadCode event, before storage or phone is used.
    std::u16string text = wellFormed ? std::u16string(code, 6) : std::u16string();
    return begin({agentStatusNvProgress, agentStatusNvDone, agentStatusNvFailed}, [this, held, text, wellFormed]() {
        if (!wellFormed) {
            throw Failure{agentErrorBadCode};
        }
        restore(held.get(), text);
    });
}

void CTovikDownloadAgent::restore(IStorage* storage, const std::u16string& code)
{
    progress(0);
    // The items of the storage, read whole before the phone is touched.
    std::vector<std::pair<USHORT, std::vector<BYTE>>> saved;
    Com::Ref<IEnumSTATSTG> elements;
    if (FAILED(storage->EnumElements(0, nullptr, 0, &elements)) || !elements) {
        throw Failure{agentErrorStorage};
    }
    for (;;) {
        STATSTG stat{};
        ULONG fetched = 0;
        if (elements->Next(1, &stat, &fetched) != S_OK || fetched != 1) {
            break;
        }
        const std::u16string name = stat.pwcsName != nullptr ? std::u16string(stat.pwcsName) : std::u16string();
        // The enumerator allocates the name for its caller. Freeing it here, after the copy and
        // before the filter, also covers the elements that are skipped.
        CoTaskMemFree(stat.pwcsName);
        const auto item = stat.type == STGTY_STREAM ? nvItemOf(name) : std::nullopt;
        if (!item) {
            continue;
        }
        Com::Ref<IStream> stream;
        // Zero-filled at full size, since WriteNvItem is given no length: a shorter stream leaves
        // zeros at the end.
        std::vector<BYTE> bytes(NvItemBufferSize, 0);
        ULONG read = 0;
        if (FAILED(storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)) ||
            !stream || FAILED(stream->Read(bytes.data(), NvItemBufferSize, &read))) {
            throw Failure{agentErrorStorage};
        }
        saved.emplace_back(*item, std::move(bytes));
    }
    if (saved.empty()) {
        throw Failure{agentErrorNoNvItems};
    }
    const Com::Ref<ITovikPhone> p = phone();
    const auto writer = module<ITovikNvItems>(p.get(), pmAlmire);
    Com::OwnedBstr bstrCode(SysAllocStringLen(code.data(), static_cast<UINT>(code.size())));
    for (size_t i = 0; i < saved.size(); ++i) {
        if (cancelled()) {
            return;
        }
        USHORT status = 4;
        phoneFailed(writer->WriteNvItem(saved[i].first, bstrCode.get(), saved[i].second.data(), &status));
        // The code goes with each write and the status is checked each time. The first refusal
        // ends the restore; items written before it are not rolled back.
        if (status == NvStatusBadCode) {
            throw Failure{agentErrorBadCode};
        }
        if (status != NvStatusDone) {
            throw Failure{agentErrorNvItemRefused};
        }
        progress(static_cast<LONG>((i + 1) * 100 / saved.size()));
    }
}

HRESULT CTovikDownloadAgent::StartDownload(IDownloadFileList* files, LONG, LONG, BSTR, LONG, LONG, LONG, LONG, LONG,
                                           LONG)
{
    if (files == nullptr) {
        return E_POINTER;
    }
    // The list is read now: the client may let it go as soon as the call returns.
    LONG count = 0;
    HRESULT hr = files->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // Two lists keep the client's order within each kind: boot a, programmer b, boot c becomes b,
    // a, c. A failing GetFile ends the call before any thread starts.
    std::vector<FileEntry> programmers;
    std::vector<FileEntry> boots;
    for (LONG i = 0; i < count; ++i) {
        LONG kind = 0;
        Com::OwnedBstr path;
        hr = files->GetFile(i, &kind, &path);
        if (FAILED(hr)) {
            return hr;
        }
        if ((kind == 17 || kind == 19) && path.get() != nullptr) {
            FileEntry entry{kind, std::u16string(path.get(), SysStringLen(path.get()))};
            (kind == 17 ? programmers : boots).push_back(std::move(entry));
        }
    }
    programmers.insert(programmers.end(), boots.begin(), boots.end());
    return begin({agentStatusDownloadProgress, agentStatusDownloadDone, agentStatusDownloadFailed},
                 [this, list = std::move(programmers)]() { download(list); });
}

void CTovikDownloadAgent::download(const std::vector<FileEntry>& files)
{
    progress(0);
    if (files.empty()) {
        throw Failure{agentErrorNoFiles};
    }
    // Every file is read before the first block goes, so that a missing one sends nothing.
    std::vector<std::vector<BYTE>> images;
    uint64_t total = 0;
    for (const FileEntry& file : files) {
        const platform::NativePath native = platform::toNative(file.path);
        std::ifstream in;
        if (native) {
            in.open(native.path, std::ios::binary);
        }
        if (!native || !in) {
            throw Failure{agentErrorFileUnreadable};
        }
        std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw Failure{agentErrorFileUnreadable};
        }
        total += bytes.size();
        images.push_back(std::move(bytes));
    }
    const Com::Ref<ITovikPhone> p = phone();
    const auto transfer = module<ITovikImageTransfer>(p.get(), pmStreamingDownload);
    uint64_t sent = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::vector<BYTE>& bytes = images[f];
        ULONG offset = 0;
        // The test comes last so that an empty file still sends one block, of length 0.
        do {
            if (cancelled()) {
                return;
            }
            const ULONG length = static_cast<ULONG>(std::min<size_t>(blockSize, bytes.size() - offset));
            // Starts as a refusal, so a call that succeeds without setting it is not taken for
            // acceptance.
            USHORT status = 1;
            phoneFailed(transfer->SendImageBlock(files[f].kind, offset, length, bytes.data() + offset, &status));
            if (status != 0) {
                throw Failure{agentErrorImageRefused};
            }
            offset += length;
            sent += length;
            // Counted over all files in 64 bits: 1500 of 4000 bytes gives 37. A total of 0 means
            // that the files are all empty, and the division has to be avoided.
            progress(total == 0 ? 100 : static_cast<LONG>(sent * 100 / total));
        } while (offset < bytes.size());
    }
}

HRESULT CTovikDownloadAgent::SetOption(LONG option)
{
    // Atomic, so it can be set while an operation runs without taking m_runLock.
    m_option = option;
    return S_OK;
}

} // namespace Zelk::Outside

ZELK_COMPONENT_LIBRARY(Zelk::Outside::CTovikDownloadAgent, Zelk::Outside::CLSID_TovikDownloadAgent,
                       Zelk::Outside::TovikDownloadAgentProgId, "TovikDownloadAgent Class")
