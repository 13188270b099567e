// Interface maps of CCmdTarget: nested interface objects whose counting is their owner's, the
// owner reached from a nested object, identity through IUnknown, and the chain to the base's
// map; the release to 0 ends the object.
#include "TestInterfaces.h"

#include "com/NestedUnknown.h"
#include "ui/mfc/Wnd.h"

#include <gtest/gtest.h>

namespace InterfaceMapTest_test {

using MfcTest::IID_ITestEvents;
using MfcTest::IID_ITestOther;
using MfcTest::ITestEvents;
using MfcTest::ITestOther;

// A dialog that is also a sink, as the programs' main dialogs are: fields before and after
// the nested object, so that reaching the owner needs the nested object's true place.
class CSinkDlg : public CDialog {
public:
    CSinkDlg() : CDialog(1) {}
    ~CSinkDlg() override
    {
        if (ended) {
            *ended = true;
        }
    }
    int before = 11;
    LONG lastValue = 0;
    bool* ended = nullptr;

    BEGIN_INTERFACE_PART(Events, ITestEvents)
    STDMETHOD(Changed)(LONG value) override;
    END_INTERFACE_PART(Events)

    int after = 22;
    DECLARE_INTERFACE_MAP()
};

BEGIN_INTERFACE_MAP(CSinkDlg, CDialog)
INTERFACE_PART(CSinkDlg, IID_ITestEvents, Events)
END_INTERFACE_MAP()

COM_NESTED_UNKNOWN(CSinkDlg, Events)
STDMETHODIMP CSinkDlg::XEvents::Changed(LONG value)
{
    METHOD_PROLOGUE(CSinkDlg, Events)
    EXPECT_EQ(pThis->before, 11);
    EXPECT_EQ(pThis->after, 22);
    pThis->lastValue = value;
    return S_OK;
}

// A derived class adds an interface; the base's stays reachable through the chain.
class CTwoSinkDlg : public CSinkDlg {
public:
    int pings = 0;
    BEGIN_INTERFACE_PART(Other, ITestOther)
    STDMETHOD(Ping)() override;
    END_INTERFACE_PART(Other)
    DECLARE_INTERFACE_MAP()
};

BEGIN_INTERFACE_MAP(CTwoSinkDlg, CSinkDlg)
INTERFACE_PART(CTwoSinkDlg, IID_ITestOther, Other)
END_INTERFACE_MAP()

COM_NESTED_UNKNOWN(CTwoSinkDlg, Other)
STDMETHODIMP CTwoSinkDlg::XOther::Ping()
{
    METHOD_PROLOGUE(CTwoSinkDlg, Other)
    ++pThis->pings;
    return S_OK;
}

TEST(MfcInterfaceMaps, NestedInterfacesReachTheirOwnerAndShareItsCount)
{
    CSinkDlg dialog;
    ITestEvents* events = nullptr;
    ASSERT_EQ(dialog.ExternalQueryInterface(&Com::uuidOf<ITestEvents>(), Com::outParameter(&events)), DWORD{S_OK});
    EXPECT_EQ(events, &dialog.m_xEvents);
    EXPECT_EQ(dialog.m_dwRef, 2);
    events->Changed(42);
    EXPECT_EQ(dialog.lastValue, 42);

    // Identity: IUnknown from any interface is the map's first.
    IUnknown* identity = nullptr;
    ASSERT_EQ(events->QueryInterface(&identity), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&dialog.m_xEvents));
    EXPECT_EQ(dialog.m_dwRef, 3);
    identity->Release();

    void* none = &dialog;
    EXPECT_EQ(events->QueryInterface(IID_ITestOther, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(dialog.GetInterface(&IID_IDispatch), nullptr);
    EXPECT_EQ(events->Release(), 1u);
    EXPECT_EQ(dialog.m_dwRef, 1);
}

TEST(MfcInterfaceMaps, ADerivedMapChainsToItsBaseAndTheLastReleaseEndsTheObject)
{
    bool ended = false;
    auto* dialog = new CTwoSinkDlg;
    dialog->ended = &ended;
    ITestOther* other = nullptr;
    ITestEvents* events = nullptr;
    ASSERT_EQ(dialog->ExternalQueryInterface(&Com::uuidOf<ITestOther>(), Com::outParameter(&other)), DWORD{S_OK});
    ASSERT_EQ(other->QueryInterface(&events), S_OK); // the base's
    other->Ping();
    events->Changed(7);
    EXPECT_EQ(dialog->pings, 1);
    EXPECT_EQ(dialog->lastValue, 7);
    IUnknown* identity = nullptr;
    events->QueryInterface(&identity);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&dialog->m_xOther)); // the most derived class's first
    identity->Release();
    other->Release();
    events->Release();
    EXPECT_FALSE(ended);
    dialog->ExternalRelease(); // the owner's own count
    EXPECT_TRUE(ended);
}

} // namespace InterfaceMapTest_test
