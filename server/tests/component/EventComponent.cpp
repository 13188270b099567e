// The test component: a component of the server that raises events on command and announces its
// own Stop. See EventComponent.h.
#include "EventComponent.h"

#include "com/atl/Atl.h"
#include "com/atl/ComCoClass.h"
#include "contract/TovikServerLib.h"

#include <atomic>
#include <mutex>

namespace {

// Turns calls from the server into event requests sent back to that server, so a test can cause
// events on demand. The server pointer and port id arrive through put_Server and put_PortId.
// TestComponent and Stop then fetch the server through internal() and call RequestEvent on it, so
// without a server both fail with E_FAIL. Most other members return fixed answers. m_lock guards
// the server pointer, while the port id is atomic.
class CEventComponent : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CEventComponent, &CLSID_ZelkTestEventComponent>,
                        public ITovikComponent {
public:
    DECLARE_NOT_AGGREGATABLE(CEventComponent)

    BEGIN_COM_MAP(CEventComponent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    END_COM_MAP()

    HRESULT Authenticate(BSTR, BSTR*) override { return S_OK; }
    HRESULT GetVersion(SHORT*, SHORT*, SHORT*, SHORT*) override { return E_NOTIMPL; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override
    {
        // The local reference is taken under the lock but used after its release, so RequestEvent
        // never runs with m_lock held and a put_Server made during it cannot deadlock.
        const Com::Ref<ITovikServerInternal> server = internal();
        return server ? server->RequestEvent(static_cast<enServerEvent>(stopMarkerEvent), m_portId, stopMarkerData)
                      : E_FAIL;
    }
    HRESULT TestComponent(enTestComponent test, LONG data, LONG*) override
    {
        // Other tests succeed without touching the server, so they pass even before put_Server.
        if (test != testCustom) {
            return S_OK;
        }
        // For example, data 0x0002FFFF gives command 2 and value -1: the shift leaves the high
        // half, and the cast to SHORT makes the low half signed again.
        const int32_t command = data >> 16;
        const auto value = static_cast<SHORT>(data & 0xFFFF);
        const Com::Ref<ITovikServerInternal> server = internal();
        // Checked before the command is, so an unknown command gives E_FAIL without a server and
        // E_INVALIDARG with one.
        if (!server) {
            return E_FAIL;
        }
        if (command == EventComponentCommand::request) {
            return server->RequestEvent(serverEventUpdatePortStatus, value, 0);
        }
        if (command == EventComponentCommand::movePort) {
            // Here the value is the third argument and the port id the second; with port id 5,
            // data 0x00030007 requests (14, 5, 7).
            return server->RequestEvent(serverEventUpdatePhonePortStatus, m_portId, value);
        }
        if (command == EventComponentCommand::request12) {
            return server->RequestEvent(serverEventApsUseOnly, -99, 0);
        }
        return E_INVALIDARG;
    }
    HRESULT ThreadProcedure(SHORT) override { return S_OK; }
    HRESULT TimerProcedure(SHORT, LONG) override { return S_OK; }
    HRESULT get_ClassId(GUID* pVal) override
    {
        *pVal = CLSID_ZelkTestEventComponent;
        return S_OK;
    }
    HRESULT get_ClassName(BSTR* pVal) override
    {
        *pVal = SysAllocString(ZelkTestEventComponentProgId);
        return S_OK;
    }
    HRESULT get_ComponentCat(enComponentCat* pVal) override
    {
        *pVal = accAgent;
        return S_OK;
    }
    HRESULT put_InstanceId(SHORT) override { return S_OK; }
    HRESULT get_Label(BSTR* pVal) override
    {
        *pVal = nullptr;
        return S_OK;
    }
    HRESULT put_Label(BSTR) override { return S_OK; }
    HRESULT get_Name(BSTR* pVal) override
    {
        *pVal = SysAllocString(u"EventComponent");
        return S_OK;
    }
    HRESULT get_PortId(SHORT* pVal) override
    {
        *pVal = m_portId;
        return S_OK;
    }
    HRESULT put_PortId(SHORT newVal) override
    {
        m_portId = newVal;
        return S_OK;
    }
    HRESULT get_Script(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_Server(ITovikServer* newVal) override
    {
        std::lock_guard guard(m_lock);
        // A null pointer here makes later requests fail with E_FAIL.
        m_server = newVal;
        return S_OK;
    }
    HRESULT get_ThreadModel(enThreadModel* pVal) override
    {
        *pVal = threadModelMultiple;
        return S_OK;
    }

private:
    Com::Ref<ITovikServerInternal> internal()
    {
        std::lock_guard guard(m_lock);
        Com::Ref<ITovikServerInternal> found;
        // With no server set, the result stays empty, which callers must test for.
        if (m_server) {
            found = Com::query<ITovikServerInternal>(m_server.get());
        }
        return found;
    }

    std::mutex m_lock;
    Com::Ref<ITovikServer> m_server; // guarded by m_lock
    // Atomic because Stop and TestComponent read it without m_lock.
    std::atomic<SHORT> m_portId{0};
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (clsid == CLSID_ZelkTestEventComponent) {
        return Com::createClassObject<CEventComponent>(iid, object);
    }
    // The out pointer is cleared for an unknown class, so the caller is not left with a stale
    // value.
    if (object != nullptr) {
        *object = nullptr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
