// Stand-ins for what the download driver (Kessory) drives: a scripted download agent that runs
// the steps a test gives it on a thread of its own when an operation starts (firing the events
// the test asks for), a file list that records what was added, a phone with its NV and
// streaming-download modules, and a server that creates the agent for a port. Each lives on the
// test's stack (its counts do not end it) and records its calls as texts.
#pragma once

#include "contract/DownloadAgent.h"
#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"

#include "com/Activation.h"
#include "com/ConnectionPoint.h"
#include "com/Ref.h"
#include "storage/Storage.h"
#include "win32/text/Utf8.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EmmcFlashTest {

// The server's ComponentCreate hands the driver the scripted agent, and the driver advises its
// event sinks at the agent's two connection points. StartDownload, Backup and Restore log the
// call, then answer a failure the test has set or start the script, whose steps fire events
// through sink() and sink3() from the agent's thread. The phone and its module answer from values
// the test fills in. The objects write to CallLogs, the agent to its own and the others to one
// passed by reference, which must outlive them. Placeholder slots of the interfaces answer
// E_NOTIMPL through this macro.
#define ZELK_FAKE_PLACEHOLDER(Name)                                                                                    \
    HRESULT Name() override                                                                                            \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

inline std::string textOf(BSTR text)
{
    // A null string is written as "(null)", so that a call given no string differs in the log from
    // one given an empty string.
    return text ? platform::toUtf8(std::u16string(text)) : "(null)";
}

// Calls recorded by several objects, from any thread.
class CallLog {
public:
    void add(std::string call)
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Gives a copy made under the lock, so a test can go through it while the script's thread or
    // the driver still adds calls; later calls are not in it.
    std::vector<std::string> calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_calls.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// One connection point of the agent: the sinks advised, by cookie.
class FakeConnectionPoint final : public IConnectionPoint {
public:
    FakeConnectionPoint(const IID& iid, CallLog& log, const char* name) : m_iid(iid), m_log(log), m_name(name) {}

    // A failure set here is answered after the call is logged: no sink is kept and the cookie is
    // left unwritten.
    HRESULT adviseResult = S_OK;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the point is a member of the agent and lives as long as it
    // does; for the same reason QueryInterface hands out the pointer without adding a reference.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetConnectionInterface(IID* iid) override
    {
        *iid = m_iid;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        m_log.add(std::string("Advise ") + m_name);
        if (FAILED(adviseResult)) {
            return adviseResult;
        }
        // Cookies count up from 1 and are not given again after Unadvise: with sinks 1 and 2
        // advised and 1 removed, the next sink gets 3.
        std::lock_guard guard(m_lock);
        *cookie = m_next++;
        m_sinks[*cookie] = sink;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override
    {
        m_log.add(std::string("Unadvise ") + m_name);
        std::lock_guard guard(m_lock);
        // erase() returns how many entries went, 1 or 0, so a second Unadvise with the same cookie
        // answers CONNECT_E_NOCONNECTION.
        return m_sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    size_t sinkCount() const
    {
        std::lock_guard guard(m_lock);
        return m_sinks.size();
    }
    // The first advised sink as the point's interface (null when none is advised).
    template<class T>
    Com::Ref<T> sink() const
    {
        // The sink is picked under the lock but asked for its interface after the lock is
        // released: QueryInterface runs the sink's own code, and m_lock is not recursive, so a
        // call back into this point would deadlock. The map is ordered by cookie, so begin() is
        // the earliest sink still advised.
        Com::Ref<IUnknown> first;
        {
            std::lock_guard guard(m_lock);
            if (!m_sinks.empty()) {
                first = m_sinks.begin()->second;
            }
        }
        Com::Ref<T> events;
        if (first) {
            // The interface asked for is the point's m_iid, whatever T is, so T must be the type
            // that m_iid names; the cast rests on that.
            first->QueryInterface(m_iid, reinterpret_cast<void**>(&events));
        }
        return events;
    }

private:
    IID m_iid;
    CallLog& m_log;
    const char* m_name;
    mutable std::mutex m_lock;
    std::map<DWORD, Com::Ref<IUnknown>> m_sinks;
    DWORD m_next = 1;
};

// The download agent: records its calls and, when an operation starts, runs the script on a
// thread of its own (joined before the operation answers when waitForScript is set, so that
// all the script's events are in before the driver waits).
class ScriptedAgent final : public ContractStubs::ComponentMethods,
                            public ITovikDownloadAgent,
                            public ITovikDownloadAgent3,
                            public IConnectionPointContainer {
public:
    using Step = std::function<void(ScriptedAgent&)>;

    std::vector<Step> script;
    // When set, no step may wait for something the driver does after the operation returns, since
    // the operation returns after the last step.
    bool waitForScript = false;
    // Runs when an operation starts, before the last operation's script is joined.
    std::function<void()> onStart;
    // When false, QueryInterface refuses the download agent interfaces but still gives
    // ITovikComponent and the connection points.
    bool offersAgent = true;
    // A failure in this or the next two results is answered right after the call is logged:
    // onStart and the script do not run and the storage is not touched. Success codes do not reach
    // the caller, because run() answers S_OK.
    HRESULT startResult = S_OK;
    HRESULT backupResult = S_OK;
    HRESULT restoreResult = S_OK;
    HRESULT stopResult = S_OK;
    // What Backup writes into the storage it is given before it answers: one stream per entry.
    std::map<std::u16string, std::string> backupItems;
    // The streams Restore found in the storage it was given.
    std::map<std::u16string, std::string> restoredItems;
    // Takes the agent's own calls and those of its two connection points, so a test can check
    // their order in one list. It is declared before the points, which keep a reference to it, and
    // so is destroyed after them.
    CallLog log;
    FakeConnectionPoint events{IID_ITovikDownloadEvents, log, "events"};
    FakeConnectionPoint events3{IID_ITovikDownloadEvents3, log, "events3"};

    // The steps are given a reference to this agent, so the thread must end before the members go;
    // destroying a std::thread that is still joinable would also call std::terminate.
    ~ScriptedAgent() { join(); }

    // Events to fire from a script.
    Com::Ref<ITovikDownloadEvents> sink() const { return events.sink<ITovikDownloadEvents>(); }
    Com::Ref<ITovikDownloadEvents3> sink3() const { return events3.sink<ITovikDownloadEvents3>(); }
    std::vector<std::string> calls() const { return log.calls(); }
    // Runs the script as an operation does.
    void start() { run(); }
    // Does nothing when no script was started or the last one is already joined. A step must not
    // call it, directly or through start() or an operation, since the thread would then be joining
    // itself.
    void join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Several bases derive from IUnknown, so IUnknown is answered through one fixed base, as
        // COM expects a single identity pointer for an object. ITovikDownloadAgent2 gets the
        // ITovikDownloadAgent3 pointer, which relies on version 3 extending version 2.
        if (iid == IID_IUnknown || iid == IID_ITovikComponent) {
            *object = static_cast<ITovikComponent*>(this);
        } else if (offersAgent && iid == IID_ITovikDownloadAgent) {
            *object = static_cast<ITovikDownloadAgent*>(this);
        } else if (offersAgent && (iid == IID_ITovikDownloadAgent3 || iid == IID_ITovikDownloadAgent2)) {
            *object = static_cast<ITovikDownloadAgent3*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // ITovikDownloadAgent
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_FAKE_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_FAKE_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(ZELK_FAKE_PLACEHOLDER, 2)
    ZELK_FAKE_PLACEHOLDER(Placeholder23)
    ZELK_FAKE_PLACEHOLDER(Placeholder24)
    ZELK_FAKE_PLACEHOLDER(Placeholder25)
    ZELK_FAKE_PLACEHOLDER(Placeholder26)
    ZELK_FAKE_PLACEHOLDER(Placeholder27)
    ZELK_FAKE_PLACEHOLDER(Placeholder28)
    ZELK_FAKE_PLACEHOLDER(Placeholder29)
    ZELK_FAKE_PLACEHOLDER(Placeholder30)
    HRESULT Restore(IStorage* storage, BSTR code, LONG option1, LONG option2, LONG option3) override
    {
        log.add("Restore " + textOf(code) + " " + std::to_string(option1) + " " + std::to_string(option2) + " " +
                std::to_string(option3));
        if (FAILED(restoreResult)) {
            return restoreResult;
        }
        // Read on the caller's thread before the script starts, so restoredItems is filled by the
        // time the first step runs.
        readItems(storage);
        return run();
    }
    HRESULT Backup(IStorage* storage, BSTR code) override
    {
        log.add("Backup " + textOf(code));
        if (FAILED(backupResult)) {
            return backupResult;
        }
        // Written before the script starts, so a step that reports progress or the end of the
        // backup does so with the storage already filled.
        writeItems(storage);
        return run();
    }
    HRESULT Stop() override
    {
        // Stop is recorded and answered, but does not interrupt the script: its thread goes on to
        // the last step.
        log.add("Stop");
        return stopResult;
    }
    // ITovikDownloadAgent2 and 3
    HRESULT StartDownload(IDownloadFileList* files, LONG option1, LONG trusted, BSTR code, LONG option2, LONG option3,
                          LONG option4, LONG option5, LONG option6, LONG option7) override
    {
        // The list is logged as "list" or "null"; it is neither read nor kept, so the agent holds
        // no reference that would delay its release.
        log.add("StartDownload " + std::string(files ? "list" : "null") + " " + std::to_string(option1) + " " +
                std::to_string(trusted) + " " + textOf(code) + " " + std::to_string(option2) + " " +
                std::to_string(option3) + " " + std::to_string(option4) + " " + std::to_string(option5) + " " +
                std::to_string(option6) + " " + std::to_string(option7));
        if (FAILED(startResult)) {
            return startResult;
        }
        return run();
    }
    HRESULT SetOption(LONG option) override
    {
        log.add("SetOption " + std::to_string(option));
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        *point = iid == IID_ITovikDownloadEvents    ? static_cast<IConnectionPoint*>(&events)
                 : iid == IID_ITovikDownloadEvents3 ? static_cast<IConnectionPoint*>(&events3)
                                                    : nullptr;
        // The points are members of the agent, so the pointer is valid while the agent lives. For
        // another interface id the caller gets null along with the error.
        return *point ? S_OK : CONNECT_E_NOCONNECTION;
    }

private:
    HRESULT run()
    {
        // onStart comes before join() so that it can release a step of the previous script that is
        // still waiting; in the other order join() would block on that step and onStart would not
        // be reached.
        if (onStart) {
            onStart();
        }
        // Assigning to a std::thread that is still joinable calls std::terminate, so the previous
        // script is joined even if its steps have long finished.
        join();
        // The thread works on its own copy of the steps, so a test may replace the script for the
        // next operation while this one runs.
        std::vector<Step> steps = script;
        m_thread = std::thread([this, steps] {
            for (const Step& step : steps) {
                step(*this);
            }
        });
        if (waitForScript) {
            join();
        }
        return S_OK;
    }
    void writeItems(IStorage* storage)
    {
        for (const auto& [name, bytes] : backupItems) {
            IStream* stream = nullptr;
            // STGM_CREATE replaces a stream of the same name, and STGM_SHARE_EXCLUSIVE is the
            // sharing mode structured storage requires for streams. An entry whose stream cannot
            // be created is skipped.
            if (SUCCEEDED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                                &stream))) {
                ULONG written = 0;
                stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
                stream->Release();
            }
        }
    }
    void readItems(IStorage* storage)
    {
        // The storage is not enumerated: the names to look for come from backupItems, so a test of
        // Restore must fill those too. A name that cannot be opened adds nothing, and entries from
        // an earlier Restore stay in restoredItems.
        for (const auto& [name, unused] : backupItems) {
            IStream* stream = nullptr;
            if (SUCCEEDED(storage->OpenStream(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream))) {
                // One read of at most 256 bytes, then cut to the length read: a stream of 5 bytes
                // gives a string of 5, one of 300 gives its first 256.
                std::string bytes(256, '\0');
                ULONG read = 0;
                stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
                bytes.resize(read);
                restoredItems[name] = bytes;
                stream->Release();
            }
        }
    }

    std::thread m_thread;
};

// What a download was given to send.
class RecordingFileList final : public IDownloadFileList {
public:
    RecordingFileList(CallLog& log, HRESULT addResult) : m_log(log), m_addResult(addResult) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDownloadFileList) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The new count is kept in a local because m_count is gone after delete this. The log line
        // shows a test when the last reference was given up.
        const ULONG left = --m_count;
        if (left == 0) {
            m_log.add("file list released");
            delete this;
        }
        return left;
    }
    HRESULT AddFile(LONG kind, BSTR path) override
    {
        // Logged whether or not the call is to fail; the file itself is kept just on success, so
        // get_Count counts accepted files.
        m_log.add("AddFile " + std::to_string(kind) + " " + textOf(path));
        if (SUCCEEDED(m_addResult)) {
            m_files.push_back({kind, path ? std::u16string(path) : std::u16string(), path != nullptr});
        }
        return m_addResult;
    }
    // How an agent reads the list back (the list's methods after AddFile, which the driver
    // itself never calls).
    HRESULT get_Count(LONG* count)
    {
        *count = static_cast<LONG>(m_files.size());
        return S_OK;
    }
    // Indexes run from 0 to the count less one; outside that, kind and path are left unwritten.
    // The path is a new string that the caller frees with SysFreeString.
    HRESULT GetFile(LONG index, LONG* kind, BSTR* path)
    {
        if (index < 0 || static_cast<size_t>(index) >= m_files.size()) {
            return E_INVALIDARG;
        }
        const File& file = m_files[static_cast<size_t>(index)];
        *kind = file.kind;
        *path = file.hasPath ? SysAllocStringLen(file.path.data(), static_cast<UINT>(file.path.size())) : nullptr;
        return S_OK;
    }

private:
    struct File {
        LONG kind;
        std::u16string path;
        // Keeps a null path apart from an empty one, as the stored text is empty in both cases;
        // GetFile gives null back for null.
        bool hasPath;
    };

    CallLog& m_log;
    std::vector<File> m_files;
    HRESULT m_addResult;
    // Starts at 1, the reference of whoever creates the list.
    std::atomic<ULONG> m_count{1};
};

// Serves the file list class while it lives.
class FileListClass final : public IClassFactory {
public:
    explicit FileListClass(CallLog& log) : m_log(log)
    {
        // The registration holds this object's address, so the object must stay where it is until
        // the destructor revokes the cookie; a copy would revoke the same cookie again.
        Com::registerInprocClass(CLSID_DownloadFileList, this, nullptr, &m_cookie);
    }
    ~FileListClass() { Com::revokeInprocClass(m_cookie); }
    FileListClass(const FileListClass&) = delete;
    FileListClass& operator=(const FileListClass&) = delete;

    // Read when a list is created: a change applies to lists made afterwards, not to those already
    // handed out.
    HRESULT addResult = S_OK;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override
    {
        // The new list starts with count 1. If QueryInterface succeeds the count goes to 2 and
        // Release brings it back to 1, the caller's reference; if it fails, Release brings it to
        // 0, and the list logs its release and deletes itself.
        auto* list = new RecordingFileList(m_log, addResult);
        const HRESULT hr = list->QueryInterface(iid, object);
        list->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CallLog& m_log;
    DWORD m_cookie = 0;
};

// One NV item as the phone answers it.
struct NvItem {
    // A failure here is returned by ReadNvItem with the caller's buffer and status untouched, so
    // status and bytes count only when this is a success.
    HRESULT result = S_OK;
    USHORT status = 0;
    std::vector<BYTE> bytes;
};

// A phone module that is the NV module, the streaming-download module and the download module
// (whose reset is recorded and then handed to onReset).
class FakeModule final : public ITovikPhoneModule,
                         public ITovikAlmireModule,
                         public ITovikStreamingDownloadModule,
                         public IDownloadModule {
public:
    explicit FakeModule(CallLog& log) : m_log(log) {}

    // By item; an item not listed answers status 5.
    std::map<USHORT, NvItem> items;
    // When false, QueryInterface answers E_NOINTERFACE for the NV interface; offersStreaming does
    // the same for the streaming one. IDownloadModule is offered in either case.
    bool offersNv = true;
    bool offersStreaming = true;
    HRESULT finishResult = S_OK;
    std::function<void(USHORT)> onReset;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            *object = static_cast<ITovikPhoneModule*>(this);
        } else if (iid == IID_IDownloadModule) {
            *object = static_cast<IDownloadModule*>(this);
        } else if (iid == IID_ITovikAlmireModule && offersNv) {
            *object = static_cast<ITovikAlmireModule*>(this);
        } else if (iid == IID_ITovikStreamingDownloadModule && offersStreaming) {
            *object = static_cast<ITovikStreamingDownloadModule*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // ITovikPhoneModule
    HRESULT PhoneResponse(LONG, unsigned char*) override { return E_NOTIMPL; }
    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT get_ModuleType(enPhoneModule*) override { return E_NOTIMPL; }
    HRESULT put_Port(ITovikPort*) override { return E_NOTIMPL; }
    // The placeholders of both interfaces.
    ZELK_CONTRACT_PLACEHOLDERS_1_7(ZELK_FAKE_PLACEHOLDER)
    HRESULT ReadNvItem(USHORT item, LONG reserved, BYTE* buffer, USHORT* status) override
    {
        // The status the caller passes in is logged before it is overwritten, so it must be set
        // before the call.
        m_log.add("ReadNvItem " + std::to_string(item) + " " + std::to_string(reserved) + " status " +
                  std::to_string(*status));
        auto it = items.find(item);
        if (it == items.end()) {
            *status = 5;
            return S_OK;
        }
        if (FAILED(it->second.result)) {
            return it->second.result;
        }
        // The bytes are copied whole, whatever the item's status, and the call carries no buffer
        // size, so a test must list no more bytes than the caller's buffer holds.
        std::copy(it->second.bytes.begin(), it->second.bytes.end(), buffer);
        *status = it->second.status;
        return S_OK;
    }
    HRESULT Finish() override
    {
        m_log.add("Finish");
        return finishResult;
    }
    HRESULT ResetPhone(USHORT value) override
    {
        m_log.add("ResetPhone " + std::to_string(value));
        // Runs on the caller's thread before ResetPhone returns, so whatever the hook changes is
        // in place when the caller sees S_OK.
        if (onReset) {
            onReset(value);
        }
        return S_OK;
    }

private:
    CallLog& m_log;
};

// The phone on the agent's port: its modules and its device id.
class FakeAgentPhone final : public ContractStubs::PhoneMethods, public ITovikPhoneIdentity {
public:
    // The module takes the parameter and not m_log: members are initialised in the order of their
    // declaration, and m_log comes after module.
    explicit FakeAgentPhone(CallLog& log) : module(log), m_log(log) {}

    FakeModule module;
    HRESULT moduleResult = S_OK;
    HRESULT deviceIdResult = S_OK;
    SHORT deviceId = 1234;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikPhone) {
            *object = static_cast<ITovikPhone*>(this);
        } else if (iid == IID_ITovikPhoneIdentity) {
            *object = static_cast<ITovikPhoneIdentity*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT GetPhoneModule(enPhoneModule kind, LONG second, ITovikPhoneModule** value) override
    {
        // The kind and second argument are logged but do not choose anything: each request gets
        // the same module, or null along with a failing moduleResult.
        m_log.add("GetPhoneModule " + std::to_string(kind) + " " + std::to_string(second));
        *value = SUCCEEDED(moduleResult) ? static_cast<ITovikPhoneModule*>(&module) : nullptr;
        return moduleResult;
    }
    // ITovikPhoneIdentity
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_FAKE_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_FAKE_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_FAKE_PLACEHOLDER, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_FAKE_PLACEHOLDER, 3)
    ZELK_FAKE_PLACEHOLDER(Placeholder34)
    HRESULT DeviceId(SHORT* id) override
    {
        *id = deviceId;
        // The id is written even when the result is a failure, so a caller that ignores the result
        // still reads deviceId.
        return deviceIdResult;
    }

private:
    CallLog& m_log;
};

// The server with its registry of phones by port; ComponentCreate hands out the agent.
class AgentServer final : public ContractStubs::ServerMethods, public ContractStubs::ResourcesMethods {
public:
    AgentServer(CallLog& log, ScriptedAgent& agent) : m_log(log), m_agent(agent) {}

    // Plain pointers that the server does not own; the phones must live as long as the server may
    // be asked for them.
    std::map<SHORT, ITovikPhone*> phones;
    HRESULT createResult = S_OK;
    SHORT objectId = 20001;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikServer) {
            *object = static_cast<ITovikServer*>(this);
        } else if (iid == IID_ITovikResources) {
            *object = static_cast<ITovikResources*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT ComponentCreate(BSTR progId, SHORT port, SHORT* id, ITovikComponent** component) override
    {
        m_log.add("ComponentCreate " + textOf(progId) + " " + std::to_string(port));
        *id = 0;
        *component = nullptr;
        // The id and component are cleared before this check, so a failed call leaves 0 and null.
        // On success the one agent is handed out whatever the program id and port, which are just
        // logged.
        if (FAILED(createResult)) {
            return createResult;
        }
        *id = objectId;
        *component = static_cast<ITovikComponent*>(&m_agent);
        return S_OK;
    }
    HRESULT ComponentRemove(SHORT id) override
    {
        // The id is logged, not checked against objectId, so a test finds a wrong id in the log
        // and not in the result.
        m_log.add("ComponentRemove " + std::to_string(id));
        return S_OK;
    }
    HRESULT GetITovikResources(ITovikResources** resources) override
    {
        *resources = this;
        return S_OK;
    }
    HRESULT GetPhoneByPortId(SHORT port, ITovikPhone** phone) override
    {
        m_log.add("GetPhoneByPortId " + std::to_string(port));
        // A port without a phone still answers S_OK, with a null phone, so the caller has to check
        // the pointer as well as the result.
        auto it = phones.find(port);
        *phone = it == phones.end() ? nullptr : it->second;
        return S_OK;
    }

private:
    CallLog& m_log;
    ScriptedAgent& m_agent;
};

#undef ZELK_FAKE_PLACEHOLDER

} // namespace EmmcFlashTest
