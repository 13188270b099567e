// Class factories and the module: the singleton under concurrent creators, the module lock
// count and its Unlock hook, registration of the object map.
#include "TestInterfaces.h"

#include "com/TaskMem.h"
#include "com/atl/ComModule.h"
#include "com/atl/ComPtr.h"
#include "win32/modules/Resources.h"
#include "win32/registry/Registry.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace ModuleTest_test {

inline constexpr CLSID CLSID_Single = Com::guidFromText("{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A01}");
inline constexpr CLSID CLSID_Plain = Com::guidFromText("{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A02}");
inline constexpr CLSID CLSID_Broken = Com::guidFromText("{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A03}");
inline constexpr CLSID CLSID_Last = Com::guidFromText("{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A04}");

// Atomic because FinalConstruct runs on whichever creator thread gets there first.
std::atomic<int> singleConstructions{0};
// One entry per UpdateRegistry call, "+" for registering and "-" for unregistering, in the order
// in which a map walk reaches the classes.
std::vector<std::string> registryCalls;
// Lets a test make the registry update of CBroken fail and then succeed within one map.
HRESULT brokenRegistryResult = S_OK;

// A class with one shared object: its factory answers each creation request with the same
// instance, which the concurrent test proves by counting FinalConstruct calls.
class CSingle : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CSingle, &CLSID_Single>,
                public IAlpha {
public:
    DECLARE_NOT_AGGREGATABLE(CSingle)
    DECLARE_CLASSFACTORY_SINGLETON(CSingle)
    static HRESULT UpdateRegistry(BOOL reg)
    {
        registryCalls.push_back(std::string(reg ? "+" : "-") + "single");
        return S_OK;
    }
    BEGIN_COM_MAP(CSingle)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        ++singleConstructions;
        return S_OK;
    }
    int32_t alpha() override { return 1; }
};

// Uses the default factory, so each request makes an object of its own, and each living object
// holds a module lock.
class CPlain : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CPlain, &CLSID_Plain>, public IBeta {
public:
    DECLARE_NOT_AGGREGATABLE(CPlain)
    static HRESULT UpdateRegistry(BOOL reg)
    {
        registryCalls.push_back(std::string(reg ? "+" : "-") + "plain");
        return S_OK;
    }
    BEGIN_COM_MAP(CPlain)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    int32_t beta() override { return 2; }
};

// A class whose class object cannot be made, and whose registry update fails on demand.
class CBrokenFactory : public CComClassFactory {
public:
    // Failing here makes the creation of the class object fail, and RegisterClassObjects hands
    // this code on to its caller.
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
};

class CBroken : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CBroken, &CLSID_Broken>,
                public IGamma {
public:
    DECLARE_CLASSFACTORY_EX(CBrokenFactory)
    static HRESULT UpdateRegistry(BOOL reg)
    {
        registryCalls.push_back(std::string(reg ? "+" : "-") + "broken");
        // The call is recorded before the result is returned, so a walk that stops here still
        // shows "+broken" in registryCalls.
        return brokenRegistryResult;
    }
    BEGIN_COM_MAP(CBroken)
    COM_INTERFACE_ENTRY(IGamma)
    END_COM_MAP()
    int32_t gamma() override { return 3; }
};

// Stands after CBroken in BrokenMap, which shows whether a walk goes on past a failure. It has no
// registry update to record, so it adds nothing to registryCalls.
class CLast : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CLast, &CLSID_Last>, public IGamma {
public:
    DECLARE_NO_REGISTRY()
    BEGIN_COM_MAP(CLast)
    COM_INTERFACE_ENTRY(IGamma)
    END_COM_MAP()
    int32_t gamma() override { return 4; }
};

// The script below spells the same id. The two must agree, or a ProgID would lead to a class that
// no class object serves.
inline constexpr CLSID CLSID_Scripted = Com::guidFromText("{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A05}");

// The registration script of CScripted, a resource of this program.
const platform::resources::DataResource scriptedScript{u"REGISTRY", 700, R"(
HKCR
{
    Zelk.Scripted.1 = s 'Scripted Class'
    {
        CLSID = s '{3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A05}'
    }
    Zelk.Scripted = s 'Scripted Class'
    {
        CurVer = s 'Zelk.Scripted.1'
    }
    NoRemove CLSID
    {
        ForceRemove {3D0A61C4-7E2B-4F85-A9D3-1B6C8E2F4A05} = s 'Scripted Class'
        {
            ProgID = s 'Zelk.Scripted.1'
            LocalServer32 = s '%MODULE%'
        }
    }
}
)"};

class CScripted : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CScripted, &CLSID_Scripted>,
                  public IAlpha {
public:
    // Resource 700 is the script above; registering and unregistering both work from that one
    // text.
    DECLARE_NOT_AGGREGATABLE(CScripted)
    DECLARE_REGISTRY_RESOURCEID(700)
    BEGIN_COM_MAP(CScripted)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()
    int32_t alpha() override { return 70; }
};

// Its script is missing.
class CUnscripted : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CUnscripted>, public IAlpha {
public:
    // No id is given to CComCoClass, so the object map supplies one: UnscriptedMap lists this
    // class under CLSID_Broken.
    DECLARE_REGISTRY_RESOURCEID(701)
    BEGIN_COM_MAP(CUnscripted)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()
    int32_t alpha() override { return 71; }
};

// Counts how often the module's lock count comes down to zero, the moment at which a server could
// shut down.
class CountingModule : public CComModule {
public:
    LONG Unlock() override
    {
        // The decision uses the value returned by the base call. Reading the count again could see
        // a change made by another thread and miss a zero or count it twice.
        LONG count = CComModule::Unlock();
        if (count == 0) {
            ++zeroes;
        }
        return count;
    }
    // Atomic because the last release, and with it Unlock, can happen on any thread.
    std::atomic<int> zeroes{0};
};

// The order of the entries is the order in which the module walks them to register and unregister.
BEGIN_OBJECT_MAP(ServerMap)
OBJECT_ENTRY(CLSID_Single, CSingle)
OBJECT_ENTRY(CLSID_Plain, CPlain)
END_OBJECT_MAP()

BEGIN_OBJECT_MAP(BrokenMap)
OBJECT_ENTRY(CLSID_Plain, CPlain)
OBJECT_ENTRY(CLSID_Broken, CBroken)
OBJECT_ENTRY(CLSID_Last, CLast)
END_OBJECT_MAP()

BEGIN_OBJECT_MAP(ScriptedMap)
OBJECT_ENTRY(CLSID_Scripted, CScripted)
END_OBJECT_MAP()

BEGIN_OBJECT_MAP(UnscriptedMap)
OBJECT_ENTRY(CLSID_Scripted, CScripted)
OBJECT_ENTRY(CLSID_Broken, CUnscripted)
END_OBJECT_MAP()

TEST(AtlModule, SingletonServesConcurrentCreatorsAndUnlockReachesZeroOnce)
{
    // The lock count belongs to the process and the checks below compare absolute numbers, so the
    // test has to start from zero.
    ASSERT_EQ(Com::moduleLockCount(), 0) << "an earlier test left objects alive";
    CountingModule module;
    ASSERT_EQ(module.Init(ServerMap, nullptr), S_OK);
    // REGCLS_MULTIPLEUSE lets a class object registered for a local server answer in-process
    // requests too, which is why the CLSCTX_INPROC_SERVER lookups below find it.
    ASSERT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    singleConstructions = 0;

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Single, CLSCTX_INPROC_SERVER, nullptr, COM_IID_OUT(&factory)), S_OK);
    EXPECT_EQ(Com::moduleLockCount(), 0) << "class objects hold no module lock";
    // Holds the count at 1 or more while the threads run. Otherwise a short-lived plain object
    // could bring it to zero and the number of zeroes would depend on timing.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);

    constexpr int creators = 8;
    // Releases all eight threads together, so that they compete for the first creation of the
    // singleton.
    std::latch start(creators);
    std::vector<IAlpha*> singles(creators, nullptr);
    // Starting from E_FAIL makes a slot that was never written show up as a failure.
    std::vector<HRESULT> results(creators, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < creators; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own slot of vectors that are already at full size, so the slots need no lock.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = CoCreateInstance(CLSID_Single, nullptr, CLSCTX_ALL, COM_IID_OUT(&singles[i]));
            // Plain objects come and go meanwhile, each with its module lock.
            for (int n = 0; n < 50; ++n) {
                IBeta* plain = nullptr;
                if (SUCCEEDED(CoCreateInstance(CLSID_Plain, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&plain)))) {
                    plain->Release();
                }
            }
        });
    }
    // Joining comes before any slot is read: it ends the writes and makes them visible to this
    // thread.
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_EQ(singleConstructions.load(), 1) << "one object for every creator";
    for (int i = 0; i < creators; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(singles[i], singles[0]);
    }
    // One lock from LockServer and eight from the references make 9; the plain objects have all
    // been released by now.
    EXPECT_EQ(Com::moduleLockCount(), 1 + creators) << "each reference to the singleton holds a lock";
    for (IAlpha* single : singles) {
        if (single != nullptr) {
            single->Release();
        }
    }
    // The eight releases brought the count from 9 to 1, not to zero.
    EXPECT_EQ(module.zeroes.load(), 0) << "the LockServer lock still holds";
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // This LockServer call took the count from 1 to 0, the first zero that the hook sees.
    EXPECT_EQ(module.zeroes.load(), 1);
    EXPECT_EQ(module.GetLockCount(), 0);

    // When the last lock is an object's, its final release reaches the hook.
    IBeta* last = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Plain, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&last)), S_OK);
    // Creating the object moved the count from 0 to 1, which is no new zero.
    EXPECT_EQ(module.zeroes.load(), 1);
    last->Release();
    EXPECT_EQ(module.zeroes.load(), 2);

    // The holder lives to the end of the test, so without this its reference would still be out
    // when Term runs.
    factory.Release();
    EXPECT_EQ(module.RevokeClassObjects(), S_OK);
    module.Term();
    EXPECT_EQ(module.zeroes.load(), 2) << "ending the module does not count again";
    EXPECT_EQ(CComModule::current(), nullptr);
}

TEST(AtlModule, PlainFactoryMakesANewObjectPerRequest)
{
    CComPtr<IClassFactory> factory;
    // Makes the class object directly from the class, with no module and no registration involved.
    ASSERT_EQ(Com::createClassObject<CPlain>(COM_IID_OUT(&factory)), S_OK);
    CComPtr<IBeta> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, COM_IID_OUT(&first)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, COM_IID_OUT(&second)), S_OK);
    // Both objects are alive at once, so different addresses mean different objects.
    EXPECT_NE(first.p, second.p);

    struct Case {
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    };
    // Any living object will do as the outer one, since both requests that pass it are refused.
    IUnknown* outer = first.p;
    const Case cases[] = {
        {nullptr, &IID_IGamma, E_NOINTERFACE},
        {outer, &IID_IBeta, CLASS_E_NOAGGREGATION},    // an aggregate is asked for IUnknown
        {outer, &IID_IUnknown, CLASS_E_NOAGGREGATION}, // the class refuses aggregation
    };
    for (const Case& c : cases) {
        // A non-null start value shows that each refusal clears the out pointer.
        void* got = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &got), c.expected);
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBeta, nullptr), E_POINTER);
}

TEST(AtlModule, MapWalksStopAtTheFirstFailure)
{
    CComModule module;
    ASSERT_EQ(module.Init(BrokenMap, nullptr), S_OK);
    CComModule other;
    EXPECT_EQ(other.Init(ServerMap, nullptr), E_UNEXPECTED) << "one module serves the process";

    // The walk registers CPlain, fails at CBroken and never reaches CLast. What was registered
    // before the failure stays registered until it is revoked.
    EXPECT_EQ(module.RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), E_ACCESSDENIED);
    struct Case {
        const CLSID* clsid;
        HRESULT expected;
    };
    const Case registered[] = {
        {&CLSID_Plain, S_OK},
        {&CLSID_Broken, REGDB_E_CLASSNOTREG},
        {&CLSID_Last, REGDB_E_CLASSNOTREG}, // after the failure: not registered
    };
    for (const Case& c : registered) {
        CComPtr<IUnknown> classObject;
        EXPECT_EQ(CoGetClassObject(*c.clsid, CLSCTX_INPROC_SERVER, nullptr, COM_IID_OUT(&classObject)), c.expected);
    }
    CComPtr<IClassFactory> direct;
    // GetClassObject looks in the module's own map and not in the table of registered class
    // objects, so CLast is served although its registration was never reached. CSingle is not in
    // this map.
    EXPECT_EQ(module.GetClassObject(CLSID_Last, COM_IID_OUT(&direct)), S_OK);
    EXPECT_EQ(module.GetClassObject(CLSID_Single, COM_IID_OUT(&direct)), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(module.RevokeClassObjects(), S_OK);
    CComPtr<IUnknown> gone;
    // Revoking also covers a registration that stopped halfway.
    EXPECT_EQ(CoGetClassObject(CLSID_Plain, CLSCTX_INPROC_SERVER, nullptr, COM_IID_OUT(&gone)), REGDB_E_CLASSNOTREG);

    // Other walks may have left entries, and the comparison below is with the whole list.
    registryCalls.clear();
    brokenRegistryResult = E_ACCESSDENIED;
    EXPECT_EQ(module.RegisterServer(FALSE), E_ACCESSDENIED);
    brokenRegistryResult = S_OK;
    // With the failure switched off, the walk passes both classes and adds "-plain" and "-broken".
    EXPECT_EQ(module.UnregisterServer(FALSE), S_OK);
    // The map is walked before the type library is tried, so this failing call still adds the last
    // two entries of the expected list.
    EXPECT_EQ(module.RegisterServer(TRUE), E_NOTIMPL) << "no type library unless the module has one";
    const std::vector<std::string> expected = {"+plain", "+broken", "-plain", "-broken", "+plain", "+broken"};
    EXPECT_EQ(registryCalls, expected);
    module.Term();
}

TEST(AtlModule, ScriptsRegisterTheClassesThatTheTableServes)
{
    ZelkTest::StateRoot root;
    {
        CComModule module;
        ASSERT_EQ(module.Init(ScriptedMap, nullptr), S_OK);
        // Creation by ProgID needs both steps: the script leads from the name to the CLSID, and
        // the registered class object leads from the CLSID to an object.
        ASSERT_EQ(module.RegisterServer(FALSE), S_OK);
        ASSERT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
        // The first name has a CLSID key of its own. The second has only CurVer, so its lookup has
        // to go on through the first.
        for (const char16_t* progId : {u"Zelk.Scripted.1", u"Zelk.Scripted"}) {
            CComPtr<IAlpha> alpha;
            EXPECT_EQ(alpha.CoCreateInstance(progId), S_OK);
            // A failed creation leaves alpha null; comparing 0 with 70 then reports it without a
            // call through null.
            EXPECT_EQ(alpha ? alpha->alpha() : 0, 70);
        }
        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(CLSID_Scripted, &progId), S_OK);
        EXPECT_EQ(std::u16string(progId), u"Zelk.Scripted.1");
        // ProgIDFromCLSID allocates the string with the task allocator and leaves it to the caller
        // to free.
        CoTaskMemFree(progId);

        ASSERT_EQ(module.UnregisterServer(FALSE), S_OK);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"Zelk.Scripted", &clsid), CO_E_CLASSSTRING);
        HKEY kept = nullptr;
        // The script removes the class's own key below CLSID but marks CLSID itself NoRemove, as
        // other classes keep their keys there.
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &kept), ERROR_SUCCESS) << "NoRemove";
        RegCloseKey(kept);
        // One module serves the process at a time, so this one has to end before the next block
        // can call Init.
        module.Term();
    }
    {
        CComModule module;
        ASSERT_EQ(module.Init(UnscriptedMap, nullptr), S_OK);
        // CScripted comes first in the map and has its script; the error comes from the second
        // entry, whose resource 701 cannot be found.
        EXPECT_EQ(module.RegisterServer(FALSE), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
        module.Term();
    }
    // Called after Term, when there is no current module to take the script from, hence a
    // different error from the one above.
    EXPECT_EQ(CUnscripted::UpdateRegistry(TRUE), E_UNEXPECTED) << "no module, no script";
}

} // namespace ModuleTest_test
