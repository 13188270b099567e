// The process class table, in-process servers found through the registry, classes served from
// memory, ProgIDs, and the activation extension.
#include "TestInterfaces.h"

#include "com/ErrorInfo.h"
#include "com/TaskMem.h"
#include "com/atl/ComCoClass.h"
#include "com/atl/ComPtr.h"
#include "win32/registry/Registry.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ActivationTest_test {

// The ids differ only in their last byte and have no fixed role: each test decides which of them
// it registers, writes to the registry or leaves unknown.
inline constexpr CLSID CLSID_Local = Com::guidFromText("{8E52B0F7-3A1C-4D69-B2E4-7C0F1D9A3B01}");
inline constexpr CLSID CLSID_Nowhere = Com::guidFromText("{8E52B0F7-3A1C-4D69-B2E4-7C0F1D9A3B02}");
inline constexpr CLSID CLSID_Versioned = Com::guidFromText("{8E52B0F7-3A1C-4D69-B2E4-7C0F1D9A3B03}");
inline constexpr CLSID CLSID_Other = Com::guidFromText("{8E52B0F7-3A1C-4D69-B2E4-7C0F1D9A3B04}");

// A class whose IAlpha answers the value it was made with, through a class object of its own.
template<int value>
class CValue : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CValue<value>>,
               public IAlpha,
               public IBeta {
public:
    DECLARE_NOT_AGGREGATABLE(CValue)
    BEGIN_COM_MAP(CValue)
    COM_INTERFACE_ENTRY(IAlpha)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    int32_t alpha() override { return value; }
    // The negated value tells the two interfaces apart: CValue<5> answers 5 through IAlpha and -5
    // through IBeta.
    int32_t beta() override { return -value; }
};

// Makes the class object directly, without registering it anywhere, so that each test chooses
// where it is offered. The check is an EXPECT because gtest's ASSERT macros need a function that
// returns void.
template<class T>
CComPtr<IClassFactory> classObjectOf()
{
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(Com::createClassObject<T>(COM_IID_OUT(&factory)), S_OK);
    return factory;
}

// The value of a new object's IAlpha, or the failure of its creation.
HRESULT createAlpha(REFCLSID clsid, DWORD context, int32_t& value)
{
    CComPtr<IAlpha> alpha;
    HRESULT hr = CoCreateInstance(clsid, nullptr, context, COM_IID_OUT(&alpha));
    // A failed creation sets 0, so a value left by an earlier call cannot pass for a new answer.
    // The object itself is released on return; only the number and the result outlive the call.
    value = alpha ? alpha->alpha() : 0;
    return hr;
}

// Each test gets a state root (and so a registry) of its own.
class AtlActivation : public ::testing::Test {
protected:
    // Writes the unnamed value of a key below HKEY_CLASSES_ROOT, making the missing keys of the
    // path on the way. A failed ASSERT leaves only this helper; the calling test runs on.
    static void setDefault(const std::u16string& path, const std::u16string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminating NUL: the 11 characters of Zelk.Test.1
        // give 12 * 2 = 24 bytes.
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // An empty `sub` names the key of the class itself, without a trailing backslash.
    static std::u16string key(REFCLSID clsid, const std::u16string& sub)
    {
        return u"CLSID\\" + Com::guidToString(clsid) + (sub.empty() ? u"" : u"\\" + sub);
    }
    // Widens the path one char at a time, which is enough for an ASCII path; there is no UTF-8
    // decoding.
    static std::u16string fixturePath()
    {
        std::string path = ZELK_ATL_FIXTURE;
        return std::u16string(path.begin(), path.end());
    }

    // gtest builds a new fixture for each test, so the root stands before the first setDefault and
    // lasts until the body has ended.
    ZelkTest::StateRoot root;
};

TEST_F(AtlActivation, ClassTableServesByContext)
{
    // Each row makes one registration and asks for the class in both contexts. A multiple-use
    // local server also answers in-process requests, REGCLS_MULTI_SEPARATE takes that away, and an
    // in-process registration does not answer local-server requests.
    struct Case {
        DWORD context;
        DWORD flags;
        HRESULT inproc; // a request for CLSCTX_INPROC_SERVER
        HRESULT local;  // a request for CLSCTX_LOCAL_SERVER (no activation extension installed)
    };
    const Case cases[] = {
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, S_OK, S_OK}, // multiple use: creatable here too
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, REGDB_E_CLASSNOTREG, S_OK},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, S_OK, REGDB_E_CLASSNOTREG},
    };
    CComPtr<IClassFactory> factory = classObjectOf<CValue<1>>();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "context " << c.context << ", flags " << c.flags);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory, c.context, c.flags, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        int32_t value = 0;
        EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_INPROC_SERVER, value), c.inproc);
        EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_LOCAL_SERVER, value), c.local);
        CComPtr<IClassFactory> offered;
        // The lookup made for a local server must agree with the `local` column: it finds the same
        // registrations as a creation with CLSCTX_LOCAL_SERVER.
        EXPECT_EQ(Com::getLocalServerClassObject(CLSID_Local, COM_IID_OUT(&offered)), c.local);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        // A cookie is good for one revocation. This also shows that the row left nothing behind
        // that could answer for the next one.
        EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    }
    // With every row revoked and no registry keys written, even the widest context finds nothing.
    int32_t value = 0;
    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), REGDB_E_CLASSNOTREG);
}

TEST_F(AtlActivation, ClassTableRefusesBadRegistrations)
{
    CComPtr<IClassFactory> factory = classObjectOf<CValue<1>>();
    struct Case {
        IUnknown* object;
        DWORD context;
        DWORD flags;
        HRESULT expected;
    };
    // Each row spoils one thing: no object, no context, a context the table does not take, two
    // flags that exclude each other, a flag value that is not accepted, and single use for an
    // in-process class. The last is a valid request that is not supported, hence E_NOTIMPL and not
    // E_INVALIDARG.
    const Case cases[] = {
        {nullptr, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        {factory, 0, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        {factory, CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        {factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE, E_INVALIDARG},
        {factory, CLSCTX_LOCAL_SERVER, 0x40, E_INVALIDARG},
        {factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, E_NOTIMPL}, // single use is for other processes
    };
    for (const Case& c : cases) {
        // Starts at a value other than 0 so that the check below proves the refusal wrote the
        // cookie.
        DWORD cookie = 99;
        EXPECT_EQ(CoRegisterClassObject(CLSID_Local, c.object, c.context, c.flags, &cookie), c.expected);
        EXPECT_EQ(cookie, 0u);
    }
    // Without a place for the cookie the registration could never be revoked, so it is refused
    // although all else is valid.
    EXPECT_EQ(CoRegisterClassObject(CLSID_Local, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    int32_t value = 0;
    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), REGDB_E_CLASSNOTREG) << "nothing was registered";
}

TEST_F(AtlActivation, SuspendedClassesAnswerServerStopping)
{
    // Both ids share one class object; only their registrations differ. That shows suspension to
    // be a state of the registration and not of the class object.
    CComPtr<IClassFactory> factory = classObjectOf<CValue<1>>();
    DWORD running = 0, suspended = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &running), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_Other, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                    &suspended),
              S_OK);
    int32_t value = 0;
    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), S_OK);
    // CO_E_SERVER_STOPPING and not REGDB_E_CLASSNOTREG: the entry is found but may not be used
    // yet. CLSID_Local, registered without the flag, still answers at this point.
    EXPECT_EQ(createAlpha(CLSID_Other, CLSCTX_ALL, value), CO_E_SERVER_STOPPING) << "registered suspended";

    // Suspends the entries already in the table, for creation as well as for the local server's
    // lookup.
    EXPECT_EQ(CoSuspendClassObjects(), S_OK);
    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), CO_E_SERVER_STOPPING);
    CComPtr<IClassFactory> offered;
    EXPECT_EQ(Com::getLocalServerClassObject(CLSID_Local, COM_IID_OUT(&offered)), CO_E_SERVER_STOPPING);

    // One resume lifts both kinds of suspension: the one made by the call above and the one
    // CLSID_Other was registered with.
    EXPECT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), S_OK);
    EXPECT_EQ(createAlpha(CLSID_Other, CLSCTX_ALL, value), S_OK);
    EXPECT_EQ(CoRevokeClassObject(running), S_OK);
    EXPECT_EQ(CoRevokeClassObject(suspended), S_OK);
}

TEST_F(AtlActivation, ProgIdsFollowCurVer)
{
    const std::u16string versioned = Com::guidToString(CLSID_Versioned);
    // Zelk.Test.1 is the one name that leads straight to CLSID_Versioned. Zelk.Test reaches it in
    // two steps: its CurVer names Zelk.Test.1, whose CLSID key holds the class id.
    setDefault(u"Zelk.Test.1\\CLSID", versioned);
    setDefault(u"Zelk.Test\\CurVer", u"Zelk.Test.1");
    setDefault(u"Zelk.Both\\CLSID", Com::guidToString(CLSID_Other));
    setDefault(u"Zelk.Both\\CurVer", u"Zelk.Test.1");
    setDefault(u"Zelk.Lower\\CLSID", u"{8e52b0f7-3a1c-4d69-b2e4-7c0f1d9a3b04}");
    // The two names point at each other, so a lookup that followed CurVer without limit would not
    // end. The test expects an ordinary CO_E_CLASSSTRING.
    setDefault(u"Zelk.Loop\\CurVer", u"Zelk.Loop2");
    setDefault(u"Zelk.Loop2\\CurVer", u"Zelk.Loop");
    setDefault(u"Zelk.Dangling\\CurVer", u"Zelk.Absent");
    // The CLSID text cannot be read while CurVer names a good ProgID. The expected failure shows
    // that CurVer stands in for a missing class id, not for a malformed one.
    setDefault(u"Zelk.Bad\\CLSID", u"not a class id");
    setDefault(u"Zelk.Bad\\CurVer", u"Zelk.Test.1");
    HKEY empty = nullptr; // a CLSID key without a value does not stop CurVer
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Zelk.Empty\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &empty,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    setDefault(u"Zelk.Empty\\CurVer", u"Zelk.Test.1");

    struct Case {
        const char16_t* progId;
        HRESULT expected;
        CLSID clsid;
    };
    const Case cases[] = {
        {u"Zelk.Test.1", S_OK, CLSID_Versioned},
        {u"zelk.test.1", S_OK, CLSID_Versioned}, // registry names ignore case
        {u"Zelk.Test", S_OK, CLSID_Versioned},   // through CurVer
        {u"Zelk.Both", S_OK, CLSID_Other},       // CLSID before CurVer
        {u"Zelk.Lower", S_OK, CLSID_Other},      // the class id text is read in either case
        {u"Zelk.Empty", S_OK, CLSID_Versioned},
        {u"Zelk.Loop", CO_E_CLASSSTRING, CLSID_NULL},
        {u"Zelk.Dangling", CO_E_CLASSSTRING, CLSID_NULL},
        {u"Zelk.Bad", CO_E_CLASSSTRING, CLSID_NULL},
        {u"Zelk.Absent", CO_E_CLASSSTRING, CLSID_NULL},
        {u"Zelk.Test.1\\CLSID", CO_E_CLASSSTRING, CLSID_NULL},
        {u"", CO_E_CLASSSTRING, CLSID_NULL},
        {nullptr, E_INVALIDARG, CLSID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId != nullptr ? platform::toAnsi(c.progId) : "(null)");
        // Starts as a real class id, so the rows that expect CLSID_NULL prove that a failed
        // lookup, even one with a null name, clears the output.
        CLSID clsid = CLSID_Local;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected);
        EXPECT_EQ(clsid, c.clsid);
    }
    EXPECT_EQ(CLSIDFromProgID(u"Zelk.Test", nullptr), E_INVALIDARG);

    // The way back reads the ProgID key below the class id. That key is separate from the ProgID's
    // own CLSID key, so it has to be written here.
    setDefault(key(CLSID_Versioned, u"ProgID"), u"Zelk.Test.1");
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Versioned, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Zelk.Test.1");
    CoTaskMemFree(progId);
    // A non-null start value shows that the failure writes null. Zelk.Both and Zelk.Lower lead to
    // CLSID_Other, yet the answer is REGDB_E_CLASSNOTREG: the names are not searched for one that
    // fits the class.
    progId = reinterpret_cast<LPOLESTR>(0x1);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_Other, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
    {
        // Task memory runs out while this scope lives, so a lookup that succeeded above now fails
        // at the copy it makes for the caller. The braces end the scope before the next call.
        Com::TaskMemFailureScope exhausted(0);
        EXPECT_EQ(ProgIDFromCLSID(CLSID_Versioned, &progId), E_OUTOFMEMORY);
    }
    EXPECT_EQ(ProgIDFromCLSID(CLSID_Versioned, nullptr), E_INVALIDARG);
}

TEST_F(AtlActivation, InprocServerLibraryFromTheRegistry)
{
    // The keys of a complete in-process server: the library's path, the versioned ProgID in both
    // directions, and a version-independent name that reaches the class only through CurVer.
    setDefault(key(CLSID_AtlFixture, u"InprocServer32"), fixturePath());
    setDefault(key(CLSID_AtlFixture, u"ProgID"), u"Zelk.Fixture.1");
    setDefault(u"Zelk.Fixture.1\\CLSID", Com::guidToString(CLSID_AtlFixture));
    setDefault(u"Zelk.Fixture\\CurVer", u"Zelk.Fixture.1");

    for (const char16_t* progId : {u"Zelk.Fixture.1", u"Zelk.Fixture"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        // Read anew in each turn, since only the difference counts. `alpha` is released at the end
        // of the turn, so the second name starts without the first object's lock.
        LONG locks = Com::moduleLockCount();
        CComPtr<IAlpha> alpha;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&alpha)), S_OK);
        // 7 is the value of the fixture library's class; the classes made in this test program are
        // given other values.
        EXPECT_EQ(alpha->alpha(), 7);
        EXPECT_EQ(Com::moduleLockCount(), locks + 1) << "the library's objects count in the program's module";
    }

    // The errors of the road through the registry.
    setDefault(key(CLSID_Other, u"InprocServer32"), fixturePath()); // a library that does not serve the class
    setDefault(key(CLSID_Nowhere, u"InprocServer32"), u"/nonexistent/libzelk_nothing.so");
    setDefault(key(CLSID_Versioned, u"InprocServer32"), u"libm.so.6"); // loads, but serves no class
    // Quotes around the path must be taken off before loading. The row for this class expects
    // CLASS_E_CLASSNOTAVAILABLE, an answer only a loaded library can give; a path used with its
    // quotes would end in CO_E_DLLNOTFOUND.
    setDefault(key(CLSID_Local, u"InprocServer32"), u"\"" + fixturePath() + u"\"");
    struct Case {
        const char* what;
        const CLSID* clsid;
        DWORD context;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    };
    // Not an object, only a non-null address: the request has to be refused before anything is
    // called through it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);
    // No test writes keys for this id, so it stands for a class the registry does not know.
    const CLSID unregistered = Com::guidFromText("{8E52B0F7-3A1C-4D69-B2E4-7C0F1D9A3BFF}");
    // The rows follow the request along its way: the context, the registry entry, loading the
    // library, its export, the class it offers, and at last aggregation and the interface. Each
    // stage has an error of its own, so a failure tells how far the request came.
    const Case cases[] = {
        {"not registered", &unregistered, CLSCTX_ALL, nullptr, &IID_IAlpha, REGDB_E_CLASSNOTREG},
        {"in-process only", &CLSID_AtlFixture, CLSCTX_LOCAL_SERVER, nullptr, &IID_IAlpha, REGDB_E_CLASSNOTREG},
        {"no such interface", &CLSID_AtlFixture, CLSCTX_ALL, nullptr, &IID_IGamma, E_NOINTERFACE},
        {"aggregation refused", &CLSID_AtlFixture, CLSCTX_ALL, outer, &IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"library serves another class", &CLSID_Other, CLSCTX_ALL, nullptr, &IID_IAlpha, CLASS_E_CLASSNOTAVAILABLE},
        {"library missing", &CLSID_Nowhere, CLSCTX_ALL, nullptr, &IID_IAlpha, CO_E_DLLNOTFOUND},
        {"library without the export", &CLSID_Versioned, CLSCTX_ALL, nullptr, &IID_IAlpha, CO_E_ERRORINDLL},
        {"quoted path, wrong class", &CLSID_Local, CLSCTX_ALL, nullptr, &IID_IAlpha, CLASS_E_CLASSNOTAVAILABLE},
        {"no context", &CLSID_AtlFixture, 0, nullptr, &IID_IAlpha, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The start value is not null, so the check after the call proves that each failure clears
        // the output.
        void* got = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, *c.iid, &got), c.expected);
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(CLSID_AtlFixture, nullptr, CLSCTX_ALL, IID_IAlpha, nullptr), E_POINTER);

    CComPtr<IAlpha> byProgId;
    EXPECT_EQ(byProgId.CoCreateInstance(u"Zelk.Fixture"), S_OK);
    // `byProgId` still holds the object of the line above; the failed creation must release it and
    // leave the pointer empty, not keep the old object.
    EXPECT_EQ(byProgId.CoCreateInstance(u"Zelk.Unknown"), CO_E_CLASSSTRING);
    EXPECT_FALSE(byProgId);
}

TEST_F(AtlActivation, SourcesInOrder)
{
    // One class id offered by the class table, the registry and memory at once.
    CComPtr<IClassFactory> tableClass = classObjectOf<CValue<100>>();
    // The value tells which source answered: 100 is the class table, 200 is memory, and 7 is the
    // fixture library found through the registry.
    CComPtr<IClassFactory> memoryClass = classObjectOf<CValue<200>>();
    DWORD tableCookie = 0, memoryCookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_AtlFixture, tableClass, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &tableCookie),
        S_OK);
    setDefault(key(CLSID_AtlFixture, u"InprocServer32"), fixturePath());
    ASSERT_EQ(Com::registerInprocClass(CLSID_AtlFixture, memoryClass, u"Zelk.Memory.1", &memoryCookie), S_OK);

    // All three sources are in place for the first creation. Each later step takes away the one
    // that answered last, so the next in order comes to light.
    int32_t value = 0;
    EXPECT_EQ(createAlpha(CLSID_AtlFixture, CLSCTX_ALL, value), S_OK);
    EXPECT_EQ(value, 100) << "the class table first";
    ASSERT_EQ(CoRevokeClassObject(tableCookie), S_OK);
    EXPECT_EQ(createAlpha(CLSID_AtlFixture, CLSCTX_ALL, value), S_OK);
    EXPECT_EQ(value, 7) << "then the registry";
    // Removes only the subkey with the library's path. The class key and the ProgID written for
    // the memory class stay, as the checks below need them.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, key(CLSID_AtlFixture, u"InprocServer32").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(createAlpha(CLSID_AtlFixture, CLSCTX_ALL, value), S_OK);
    EXPECT_EQ(value, 200) << "then memory";
    EXPECT_EQ(createAlpha(CLSID_AtlFixture, CLSCTX_LOCAL_SERVER, value), REGDB_E_CLASSNOTREG)
        << "memory serves the in-process context only";

    // The keys of the class served from memory, and their removal.
    CLSID clsid{};
    // Nothing in this test wrote these names itself: registerInprocClass made the keys in both
    // directions from the ProgID it was given.
    EXPECT_EQ(CLSIDFromProgID(u"Zelk.Memory.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AtlFixture);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_AtlFixture, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Zelk.Memory.1");
    CoTaskMemFree(progId);
    // Revoking takes the class and both directions of its ProgID away, and a second revocation
    // with the same cookie finds nothing.
    ASSERT_EQ(Com::revokeInprocClass(memoryCookie), S_OK);
    EXPECT_EQ(Com::revokeInprocClass(memoryCookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"Zelk.Memory.1", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_AtlFixture, &progId), REGDB_E_CLASSNOTREG);
    HKEY left = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key(CLSID_AtlFixture, u"").c_str(), 0, KEY_READ, &left), ERROR_SUCCESS)
        << "a key that held the registry's entry too stays";
    RegCloseKey(left);
    EXPECT_EQ(createAlpha(CLSID_AtlFixture, CLSCTX_ALL, value), REGDB_E_CLASSNOTREG);

    DWORD cookie = 0;
    // A class object is required and a ProgID may not hold a backslash, the registry's path
    // separator. Neither refusal hands out a cookie.
    EXPECT_EQ(Com::registerInprocClass(CLSID_Other, nullptr, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(Com::registerInprocClass(CLSID_Other, memoryClass, u"Bad\\Name", &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
}

TEST_F(AtlActivation, CreateInstanceExAnswersEachInterface)
{
    CComPtr<IClassFactory> factory = classObjectOf<CValue<5>>();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

    // `expected` is the result of the whole call, `each` the result stored beside every requested
    // interface, in the order of `iids`.
    struct Case {
        const CLSID* clsid;
        std::vector<const IID*> iids;
        HRESULT expected;
        std::vector<HRESULT> each;
    };
    // One missing interface among several gives CO_S_NOTALLINTERFACES, which is a success code, so
    // callers must look at each entry. When none is found the call fails, and when no object can
    // be made every entry gets that same error.
    const Case cases[] = {
        {&CLSID_Local, {&IID_IAlpha, &IID_IBeta}, S_OK, {S_OK, S_OK}},
        {&CLSID_Local, {&IID_IGamma, &IID_IAlpha}, CO_S_NOTALLINTERFACES, {E_NOINTERFACE, S_OK}},
        {&CLSID_Local, {&IID_IGamma}, E_NOINTERFACE, {E_NOINTERFACE}},
        {&CLSID_Nowhere, {&IID_IAlpha, &IID_IBeta}, REGDB_E_CLASSNOTREG, {REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG}},
    };
    for (const Case& c : cases) {
        std::vector<MULTI_QI> results;
        for (const IID* iid : c.iids) {
            // Pointer and result both start with values no row expects, so an entry that the call
            // left untouched would fail the checks.
            results.push_back(MULTI_QI{iid, reinterpret_cast<IUnknown*>(0x1), S_FALSE});
        }
        EXPECT_EQ(CoCreateInstanceEx(*c.clsid, nullptr, CLSCTX_ALL, nullptr, static_cast<DWORD>(results.size()),
                                     results.data()),
                  c.expected);
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].hr, c.each[i]);
            // A pointer is handed out exactly where the entry's own result is a success. Each one
            // carries a reference, released below.
            EXPECT_EQ(results[i].pItf != nullptr, SUCCEEDED(c.each[i]));
            if (results[i].pItf != nullptr) {
                results[i].pItf->Release();
            }
        }
    }
    // Asking for no interface at all is an error, even for a registered class.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_Local, nullptr, CLSCTX_ALL, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(OleRun(factory), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// An activation extension that records what reaches it.
class RecordingExtension : public Com::ActivationExtension {
public:
    HRESULT localServerRegistered(REFCLSID clsid) override
    {
        registered.push_back(clsid);
        // The test sets this result to let the extension accept or refuse a registration.
        return registerResult;
    }
    HRESULT createInstance(REFCLSID clsid, IUnknown*, DWORD context, COSERVERINFO* serverInfo, REFIID,
                           void** object) override
    {
        created.push_back(clsid);
        contexts.push_back(context);
        // A missing server or name is recorded as an empty text and not skipped, so the same index
        // in `created`, `contexts` and `machines` describes the same request.
        machines.push_back(serverInfo != nullptr && serverInfo->pwszName != nullptr ? serverInfo->pwszName : u"");
        *object = nullptr;
        // No other expectation in these tests uses this code, so a creation that answers it must
        // have passed through the extension.
        return CO_E_SERVER_EXEC_FAILURE;
    }

    HRESULT registerResult = S_OK;
    std::vector<CLSID> registered;
    std::vector<CLSID> created;
    std::vector<DWORD> contexts;
    std::vector<std::u16string> machines;
};

TEST_F(AtlActivation, ExtensionTakesWhatThisProcessCannotServe)
{
    RecordingExtension extension;
    // Installed for the whole process by pointer, so the extension has to outlive its use; it is
    // taken out again at the end of the test.
    Com::setActivationExtension(&extension);
    CComPtr<IClassFactory> factory = classObjectOf<CValue<1>>();

    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    DWORD inprocCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Other, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &inprocCookie),
              S_OK);
    ASSERT_EQ(extension.registered.size(), 1u) << "only local-server registrations are offered";
    EXPECT_EQ(extension.registered[0], CLSID_Local);
    // From here on the extension refuses. CoRegisterClassObject must pass on that very error and
    // hand out no cookie.
    extension.registerResult = E_ACCESSDENIED;
    DWORD refused = 0;
    EXPECT_EQ(CoRegisterClassObject(CLSID_Versioned, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &refused),
              E_ACCESSDENIED);
    EXPECT_EQ(refused, 0u);
    int32_t value = 0;
    // A multiple-use local registration would also serve the in-process context, so had the
    // refused entry stayed in the table this creation would succeed.
    EXPECT_EQ(createAlpha(CLSID_Versioned, CLSCTX_INPROC_SERVER, value), REGDB_E_CLASSNOTREG)
        << "a refused registration is undone";

    EXPECT_EQ(createAlpha(CLSID_Local, CLSCTX_ALL, value), S_OK) << "served here, the extension is not asked";
    EXPECT_EQ(createAlpha(CLSID_Nowhere, CLSCTX_INPROC_SERVER, value), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(extension.created.empty()) << "the in-process context never goes to the extension";
    // The same unknown class as above, but CLSCTX_ALL also covers servers outside this process, so
    // the request goes on to the extension.
    EXPECT_EQ(createAlpha(CLSID_Nowhere, CLSCTX_ALL, value), CO_E_SERVER_EXEC_FAILURE);
    COSERVERINFO server{0, const_cast<LPWSTR>(u"elsewhere"), nullptr, 0};
    MULTI_QI qi{&IID_IAlpha, nullptr, S_OK};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_Local, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi), CO_E_SERVER_EXEC_FAILURE)
        << "another machine is the extension's, even for a class served here";
    // Two requests came through: index 0 is CLSID_Nowhere with its context unchanged, index 1 is
    // the one for the named machine. The creation served here and the in-process one left no
    // entry.
    ASSERT_EQ(extension.created.size(), 2u);
    EXPECT_EQ(extension.contexts[0], CLSCTX_ALL);
    EXPECT_EQ(extension.machines[1], u"elsewhere");

    // Taken out while the local object still lives, and before the revocations, which then run
    // without an extension.
    Com::setActivationExtension(nullptr);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(inprocCookie), S_OK);
}

TEST_F(AtlActivation, ErrorReportNamesTheClassByItsProgId)
{
    setDefault(key(CLSID_Versioned, u"ProgID"), u"Zelk.Versioned.1");
    // `given` is the result passed to the report and `answered` what AtlReportError returns. They
    // differ only for S_OK, which becomes E_FAIL.
    struct Case {
        const CLSID* clsid;
        HRESULT given;
        HRESULT answered;
        std::u16string source;
    };
    const Case cases[] = {
        {&CLSID_Versioned, E_FAIL, E_FAIL, u"Zelk.Versioned.1"},
        {&CLSID_Other, E_ACCESSDENIED, E_ACCESSDENIED, u""},   // a class without a ProgID
        {&CLSID_Versioned, S_OK, E_FAIL, u"Zelk.Versioned.1"}, // a report is a failure
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AtlReportError(*c.clsid, u"MobileIdContainer(191)", IID_IAlpha, c.given), c.answered);
        IErrorInfo* info = nullptr;
        // GetErrorInfo hands over the thread's error object and clears it, so each turn reads the
        // report it has just made and not that of the row before.
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        BSTR source = nullptr, description = nullptr;
        GUID guid{};
        info->GetSource(&source);
        info->GetDescription(&description);
        info->GetGUID(&guid);
        // A string cannot be built from a null pointer, so a null source is compared as a marker
        // text and shows up as a plain mismatch.
        EXPECT_EQ(std::u16string(source != nullptr ? source : u"<null>"), c.source);
        EXPECT_EQ(std::u16string(description), u"MobileIdContainer(191)");
        EXPECT_EQ(guid, IID_IAlpha);
        // The getters return BSTRs that belong to the caller; freeing a null one is allowed.
        SysFreeString(source);
        SysFreeString(description);
        info->Release();
    }
}

} // namespace ActivationTest_test
