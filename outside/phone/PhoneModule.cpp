#include "PhoneModule.h"

namespace Zelk::Outside {

HRESULT CPhoneModule::create(enPhoneModule type, ITovikPort* port, ITovikPhoneModule** module)
{
    CComObject<CPhoneModule>* object = nullptr;
    HRESULT hr = CComObject<CPhoneModule>::CreateInstance(&object);
    if (FAILED(hr)) {
        return hr;
    }
    object->AddRef();
    object->m_type = type;
    object->m_port = port;
    hr = object->QueryInterface(IID_ITovikPhoneModule, reinterpret_cast<void**>(module));
    object->Release();
    return hr;
}

HRESULT CPhoneModule::get_ModuleType(enPhoneModule* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = m_type;
    return S_OK;
}

HRESULT CPhoneModule::put_Port(ITovikPort* newVal)
{
    Com::Ref<ITovikPort> previous;
    std::lock_guard guard(m_lock);
    previous = std::exchange(m_port, Com::Ref<ITovikPort>(newVal));
    return S_OK;
}

} // namespace Zelk::Outside
