// Interfaces, records and objects of the tests of calls between processes.
#pragma once

#include "com/Dispatch.h"
#include "com/rpc/Rpc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace RpcTest {

// The fixed 32-bit base type gives the enum a known size and sign on both sides of a call. The
// negative value makes a lost sign visible: shadeDark is -2, which is 0xFFFFFFFE in 32 bits.
enum enShade : int32_t { shadeLight = 1, shadeDark = -2 };

// A deep record: task-allocated blocks below a record, strings at two levels.
struct TestRange {
    ULONG low;
    ULONG high;
};
// nEntries is the number of elements behind pair, and the record table below ties the two together
// with CountedField, so set both together: two ranges need nEntries 2 and a block of two
// TestRange.
struct TestRangeList {
    ULONG nEntries;
    TestRange* pair;
};
struct TestFlash {
    ULONG devType;
    BSTR name;
};
struct TestCommand {
    BYTE code;
    BYTE subsystem;
    USHORT command;
};
struct TestCommandList {
    ULONG nEntries;
    TestCommand* entries;
};
// Two levels of allocation: text is a block of nEntries pointers, and each BSTR in it is an
// allocation of its own. The strings have to be freed before the block that holds their pointers.
struct TestNames {
    ULONG nEntries;
    BSTR* text;
};
// The four pointers each lead to one record, not to an array; the lists behind them carry their
// own counts. Freeing goes from the inside out, since a list's block can be reached only through
// its record.
struct TestIdentity {
    ULONG nID;
    BSTR Name;
    TestRangeList* pRanges;
    TestFlash* pFlash;
    TestCommandList* pBanned;
    TestNames* pNames;
};

// The order of the methods fixes their slots: IUnknown takes 0 to 2, so Notify is slot 3. The
// table ZELK_RPC_ISINK names the methods in the same order, and the other interfaces here follow
// the same pattern.
struct ISink : IUnknown {
    virtual HRESULT Notify(LONG value, LONG* answer) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so an
    // object goes through Release, and the destructor takes no slot among the methods.
    ~ISink() = default;
};

struct ISample : IUnknown {
    // Inputs of 4, 2, 4, 16, 8, 1 and 8 bytes, then one output for each in the same order, so a
    // value read at the wrong width or place shows up in the outputs after it.
    virtual HRESULT Numbers(LONG a, SHORT b, enShade c, REFGUID d, DOUBLE e, BYTE f, LONGLONG g, LONG* a2, SHORT* b2,
                            enShade* c2, GUID* d2, DOUBLE* e2, BYTE* f2, LONGLONG* g2) = 0;
    virtual HRESULT Text(BSTR text, BSTR* copy, ULONG* byteLength, LONG* wasNull) = 0;
    virtual HRESULT Append(BSTR* text) = 0;
    virtual HRESULT Echo(VARIANT value, VARIANT* copy) = 0;
    virtual HRESULT Keep(IUnknown* object) = 0;
    virtual HRESULT GiveBack(IUnknown** object) = 0;
    virtual HRESULT IsSelf(IUnknown* object, LONG* same) = 0;
    virtual HRESULT Fail(HRESULT result, BSTR description) = 0;
    // responseLength works both ways: on entry it gives the room in response, on return the number
    // of bytes filled.
    virtual HRESULT Transfer(ULONG requestLength, const BYTE* request, ULONG* responseLength, BYTE* response) = 0;
    virtual HRESULT Identify(ULONG id, TestIdentity* identity) = 0;
    virtual HRESULT Identities(ULONG start, ULONG count, TestIdentity* identities, ULONG* fetched) = 0;
    virtual HRESULT Items(ULONG count, IUnknown** items, ULONG* fetched) = 0;
    virtual HRESULT Call(ISink* sink, LONG value, LONG* answer) = 0;
    virtual HRESULT Block() = 0;
    virtual HRESULT Patch(ULONG size, BYTE* bytes) = 0;
    virtual HRESULT Throw() = 0;
    virtual HRESULT Nothing() = 0;

protected:
    ~ISample() = default;
};

struct ISample2 : ISample {
    // Comes after the 17 methods of ISample, which take slots 3 to 19, so Extra is slot 20. A
    // method added to ISample moves it.
    virtual HRESULT Extra(LONG* value) = 0;

protected:
    ~ISample2() = default;
};

// An interface with a local-only method between two that cross: the pointer Peek hands out
// means something only in its own process.
struct ILocalCalls : IUnknown {
    virtual HRESULT Size(ULONG* size) = 0;
    // Takes slot 4 although it does not cross, which leaves Last at slot 5. That is why the method
    // table has to list it too, as LocalOnly.
    virtual HRESULT Peek(IUnknown* owner, BYTE** data) = 0;
    virtual HRESULT Last(LONG* value) = 0;
    virtual HRESULT Script(IDispatch** script) = 0;

protected:
    ~ILocalCalls() = default;
};

// An interface of these tests needs its id here, a ZELK_INTERFACE_ID line and a method table
// below, and a ZELK_RPC_REMOTING line in TestInterfaces.cpp.
inline constexpr IID IID_ISink = Com::guidFromText("{9F1C10D7-CCE8-486F-9B89-7BBD73C42737}");
inline constexpr IID IID_ISample = Com::guidFromText("{3ECFBE98-F729-4A00-882A-5A416144F0CC}");
inline constexpr IID IID_ISample2 = Com::guidFromText("{AB07846B-D9B3-4F58-B287-9266E4878CBB}");
inline constexpr IID IID_ILocalCalls = Com::guidFromText("{5D0F7C1E-2B8A-4C63-9E41-7A3B6D0E2F95}");
// An interface that nothing here declares remoting for.
inline constexpr IID IID_IUndeclared = Com::guidFromText("{C22462A7-82D5-4A35-B9EB-5ED4CF93B0C5}");

// Counts the test objects alive, so that a test can wait until all are gone.
class LiveObjects {
public:
    // One counter for the process, made at the first use; the language makes that first use safe
    // between threads. Objects in another process are not in this count.
    static LiveObjects& instance()
    {
        static LiveObjects live;
        return live;
    }
    void add()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void remove()
    {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    // A snapshot: other threads may add or remove objects as soon as the lock is released. To wait
    // for a value, use waitFor.
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // True when the count reached `n` within a generous limit.
    bool waitFor(int n)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first sleep, so a count already at n returns at
        // once. It asks for equality, not "at most n", and gives false after 30 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count == n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A counted object of the tests, counted among the live objects.
class Counted {
public:
    Counted() { LiveObjects::instance().add(); }
    // Virtual because release deletes through a Counted pointer. The object leaves the live count
    // after the derived destructor has run, so a test that sees the count fall knows that the
    // references dropped there are gone.
    virtual ~Counted() { LiveObjects::instance().remove(); }
    ULONG addRef() { return ++m_refs; }
    ULONG release()
    {
        // The result of the atomic decrement is kept in a local: exactly one thread sees 0 and
        // deletes, and no member may be read after the delete.
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    ULONG refs() const { return m_refs; }

private:
    // Starts at 1: whoever creates the object owns that first reference and gives it up with
    // release. Creating and then calling AddRef makes 2.
    std::atomic<ULONG> m_refs{1};
};

// The IUnknown of a counted sink.
class CountedSink : public ISink, public Counted {
public:
    // Both ids give the same ISink pointer, so the identity of the object stays the same. A
    // successful query hands the caller a reference; an unknown id sets the result to null and
    // leaves the count alone.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ISink) {
            *object = static_cast<ISink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
};

// A sink: answers twice the value; when given a sample, it first calls back into it.
class Sink final : public CountedSink {
public:
    explicit Sink(ISample* peer = nullptr) : m_peer(peer)
    {
        if (m_peer != nullptr) {
            // The sink holds its own reference to the peer until its destructor, so the caller may
            // release its pointer after constructing the sink.
            m_peer->AddRef();
        }
    }
    ~Sink() override
    {
        if (m_peer != nullptr) {
            m_peer->Release();
        }
    }
    // With a peer, the answer depends on the nested call: if Append fails or does not turn
    // "nested" into "nested!", the result is E_UNEXPECTED and answer is not written. Otherwise 21
    // gives 42.
    HRESULT Notify(LONG value, LONG* answer) override
    {
        if (m_peer != nullptr) {
            BSTR text = SysAllocString(u"nested");
            HRESULT hr = m_peer->Append(&text);
            const bool ok = SUCCEEDED(hr) && std::u16string(text) == u"nested!";
            // Append takes the string in and out and may put another pointer in text, so what is
            // freed is whatever text holds after the call. The comparison above has to come first,
            // as it reads the string.
            SysFreeString(text);
            if (!ok) {
                return E_UNEXPECTED;
            }
        }
        *answer = 2 * value;
        return S_OK;
    }

private:
    ISample* m_peer;
};

// A gate that a blocking call waits behind.
class Gate {
public:
    // Blocks without a time limit until open is called, so a test that lets a call in here must
    // open the gate before it can wait for that call to finish.
    void enter()
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        // Callers in enter and in waitEntered sleep on the same condition variable. Waking just
        // one could pick a thread still held by the closed gate and leave the waiting test asleep.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool waitEntered(int n)
    {
        std::unique_lock lock(m_mutex);
        // Compares with "at least n" because m_entered counts all entries so far and does not fall
        // when a thread leaves. False after 30 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_entered >= n; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    // Never set back to false: once open, the gate lets later callers through without waiting.
    bool m_open = false;
};

// An object with a local-only method: counts every call that reaches it.
class LocalCalls final : public ILocalCalls, public Counted {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ILocalCalls) {
            *object = static_cast<ILocalCalls*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Size(ULONG* size) override
    {
        ++calls;
        *size = sizeof buffer;
        return S_OK;
    }
    // Gives the address of the object's own buffer, without a copy or a reference, so the pointer
    // is valid only while the object lives. The owner argument is ignored.
    HRESULT Peek(IUnknown*, BYTE** data) override
    {
        ++calls;
        *data = buffer;
        return S_OK;
    }
    // Reads index 3 of the four bytes, so 4 with the initial contents. A write through the pointer
    // from Peek would show here.
    HRESULT Last(LONG* value) override
    {
        ++calls;
        *value = buffer[sizeof buffer - 1];
        return S_OK;
    }
    HRESULT Script(IDispatch** out) override
    {
        ++calls;
        *out = script;
        // The caller receives a reference of its own and must release it. Without a script the
        // result is null, still with S_OK.
        if (script != nullptr) {
            script->AddRef();
        }
        return S_OK;
    }

    BYTE buffer[4] = {1, 2, 3, 4};
    // Atomic, so that calls arriving on different threads are all counted.
    std::atomic<int> calls{0};
    // Whoever sets this keeps the object alive for as long as Script may be called.
    IDispatch* script = nullptr; // not owned
};

// A dispatch object: nothing but its counting.
class Dispatch final : public IDispatch, public Counted {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    // This method and the two below fail without touching their output arguments, so a caller must
    // not read those.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Fills a deep record from the task allocator, as a callee does.
TestIdentity makeIdentity(ULONG id);
// Frees what makeIdentity allocated, as a caller does.
void freeIdentity(TestIdentity& identity);
// True when the record holds what makeIdentity(id) puts there.
bool isIdentity(const TestIdentity& identity, ULONG id);

// The object the server side offers.
class Sample final : public ISample2, public ISupportErrorInfo, public Counted {
public:
    ~Sample() override;
    // ISample2 and ISupportErrorInfo each bring their own IUnknown base, so a plain conversion to
    // IUnknown is ambiguous. By the rules of COM, a query for IUnknown has to give the same
    // pointer whichever interface it is asked through.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    // This and Release override the methods of both interface bases, so references taken through
    // either pointer meet in the one count of Counted.
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

    HRESULT Numbers(LONG a, SHORT b, enShade c, REFGUID d, DOUBLE e, BYTE f, LONGLONG g, LONG* a2, SHORT* b2,
                    enShade* c2, GUID* d2, DOUBLE* e2, BYTE* f2, LONGLONG* g2) override;
    HRESULT Text(BSTR text, BSTR* copy, ULONG* byteLength, LONG* wasNull) override;
    HRESULT Append(BSTR* text) override;
    HRESULT Echo(VARIANT value, VARIANT* copy) override;
    HRESULT Keep(IUnknown* object) override;
    HRESULT GiveBack(IUnknown** object) override;
    HRESULT IsSelf(IUnknown* object, LONG* same) override;
    HRESULT Fail(HRESULT result, BSTR description) override;
    HRESULT Transfer(ULONG requestLength, const BYTE* request, ULONG* responseLength, BYTE* response) override;
    HRESULT Identify(ULONG id, TestIdentity* identity) override;
    HRESULT Identities(ULONG start, ULONG count, TestIdentity* identities, ULONG* fetched) override;
    HRESULT Items(ULONG count, IUnknown** items, ULONG* fetched) override;
    HRESULT Call(ISink* sink, LONG value, LONG* answer) override;
    HRESULT Block() override;
    HRESULT Patch(ULONG size, BYTE* bytes) override;
    HRESULT Throw() override;
    HRESULT Nothing() override { return S_OK; }
    HRESULT Extra(LONG* value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    Gate gate;
    // The last VARIANT Echo received, as it arrived on this side.
    VARIANT lastEcho{};
    // Plain pointers: the vector neither adds nor releases references, so code that puts objects
    // in or takes them out has to do the counting.
    std::vector<IUnknown*> kept;
    std::mutex mutex;
};

// The interface of the local servers the tests start.
struct IServed : IUnknown {
    virtual HRESULT Process(ULONG* id) = 0;
    virtual HRESULT Nothing() = 0;
    virtual HRESULT Control(LONG command) = 0;

protected:
    ~IServed() = default;
};
inline constexpr IID IID_IServed = Com::guidFromText("{5C8E2A41-7B3D-4F19-A6C2-0E9D4B7F1A35}");

} // namespace RpcTest

ZELK_INTERFACE_ID(RpcTest::IServed, RpcTest::IID_IServed);
ZELK_INTERFACE_ID(RpcTest::ISink, RpcTest::IID_ISink);
ZELK_INTERFACE_ID(RpcTest::ISample, RpcTest::IID_ISample);
ZELK_INTERFACE_ID(RpcTest::ISample2, RpcTest::IID_ISample2);
ZELK_INTERFACE_ID(RpcTest::ILocalCalls, RpcTest::IID_ILocalCalls);

// The records are declared from the inside out: TestRange before the list that holds it,
// TestIdentity last, after the records it points to.
ZELK_RPC_RECORD(RpcTest::TestRange, Com::Rpc::Field<&RpcTest::TestRange::low>,
                Com::Rpc::Field<&RpcTest::TestRange::high>);
// CountedField names the pointer first and the member with its count second. The count is also
// listed as a field of its own, ahead of the array that depends on it.
ZELK_RPC_RECORD(RpcTest::TestRangeList, Com::Rpc::Field<&RpcTest::TestRangeList::nEntries>,
                Com::Rpc::CountedField<&RpcTest::TestRangeList::pair, &RpcTest::TestRangeList::nEntries>);
ZELK_RPC_RECORD(RpcTest::TestFlash, Com::Rpc::Field<&RpcTest::TestFlash::devType>,
                Com::Rpc::Field<&RpcTest::TestFlash::name>);
ZELK_RPC_RECORD(RpcTest::TestCommand, Com::Rpc::Field<&RpcTest::TestCommand::code>,
                Com::Rpc::Field<&RpcTest::TestCommand::subsystem>, Com::Rpc::Field<&RpcTest::TestCommand::command>);
ZELK_RPC_RECORD(RpcTest::TestCommandList, Com::Rpc::Field<&RpcTest::TestCommandList::nEntries>,
                Com::Rpc::CountedField<&RpcTest::TestCommandList::entries, &RpcTest::TestCommandList::nEntries>);
ZELK_RPC_RECORD(RpcTest::TestNames, Com::Rpc::Field<&RpcTest::TestNames::nEntries>,
                Com::Rpc::CountedField<&RpcTest::TestNames::text, &RpcTest::TestNames::nEntries>);
// The pointers to nested records are plain Fields, as each leads to a single record and needs no
// count.
ZELK_RPC_RECORD(RpcTest::TestIdentity, Com::Rpc::Field<&RpcTest::TestIdentity::nID>,
                Com::Rpc::Field<&RpcTest::TestIdentity::Name>, Com::Rpc::Field<&RpcTest::TestIdentity::pRanges>,
                Com::Rpc::Field<&RpcTest::TestIdentity::pFlash>, Com::Rpc::Field<&RpcTest::TestIdentity::pBanned>,
                Com::Rpc::Field<&RpcTest::TestIdentity::pNames>);

#define ZELK_RPC_ISINK(M) M(Notify, In<LONG>, Out<LONG>)
ZELK_RPC_INTERFACE(RpcTest::ISink, ZELK_RPC_ISINK);

// The numbers in SizeFrom and LengthFrom are argument positions counted from 0. Identities sizes
// its array from argument 1 (count) and takes the filled length from argument 3 (fetched).
// Transfer uses argument 2 for both: 16 on entry and 5 on return means room for 16 bytes, 5 of
// them filled. A parameter added in front of these shifts the positions. Out and InOut name the
// type pointed to, so a LONG* result is Out<LONG>.
#define ZELK_RPC_ISAMPLE(M)                                                                                            \
    M(Numbers, In<LONG>, In<SHORT>, In<RpcTest::enShade>, In<GUID>, In<DOUBLE>, In<BYTE>, In<LONGLONG>, Out<LONG>,     \
      Out<SHORT>, Out<RpcTest::enShade>, Out<GUID>, Out<DOUBLE>, Out<BYTE>, Out<LONGLONG>)                             \
    M(Text, In<BSTR>, Out<BSTR>, Out<ULONG>, Out<LONG>)                                                                \
    M(Append, InOut<BSTR>)                                                                                             \
    M(Echo, In<VARIANT>, Out<VARIANT>)                                                                                 \
    M(Keep, In<IUnknown*>)                                                                                             \
    M(GiveBack, Out<IUnknown*>)                                                                                        \
    M(IsSelf, In<IUnknown*>, Out<LONG>)                                                                                \
    M(Fail, In<HRESULT>, In<BSTR>)                                                                                     \
    M(Transfer, In<ULONG>, InArray<BYTE, SizeFrom<0>>, InOut<ULONG>, OutArray<BYTE, SizeFrom<2>, LengthFrom<2>>)       \
    M(Identify, In<ULONG>, Out<RpcTest::TestIdentity>)                                                                 \
    M(Identities, In<ULONG>, In<ULONG>, OutArray<RpcTest::TestIdentity, SizeFrom<1>, LengthFrom<3>>, Out<ULONG>)       \
    M(Items, In<ULONG>, OutArray<IUnknown*, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                                   \
    M(Call, In<RpcTest::ISink*>, In<LONG>, Out<LONG>)                                                                  \
    M(Block)                                                                                                           \
    M(Patch, In<ULONG>, InOutArray<BYTE, SizeFrom<0>>)                                                                 \
    M(Throw)                                                                                                           \
    M(Nothing)
ZELK_RPC_INTERFACE(RpcTest::ISample, ZELK_RPC_ISAMPLE);

#define ZELK_RPC_ISAMPLE2(M) M(Extra, Out<LONG>)
// The table lists just the added method; the inherited ones come from ISample, named as the base.
// ISample's own table therefore stands before this line.
ZELK_RPC_DERIVED_INTERFACE(RpcTest::ISample2, RpcTest::ISample, ZELK_RPC_ISAMPLE2);

#define ZELK_RPC_ILOCALCALLS(M) M(Size, Out<ULONG>) M(Peek, LocalOnly) M(Last, Out<LONG>) M(Script, Out<IDispatch*>)
ZELK_RPC_INTERFACE(RpcTest::ILocalCalls, ZELK_RPC_ILOCALCALLS);

#define ZELK_RPC_ISERVED(M)                                                                                            \
    M(Process, Out<ULONG>)                                                                                             \
    M(Nothing)                                                                                                         \
    M(Control, In<LONG>)
ZELK_RPC_INTERFACE(RpcTest::IServed, ZELK_RPC_ISERVED);
