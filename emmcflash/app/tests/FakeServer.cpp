/*
 * Lets the program under test create the server through COM and get this object. Class factory and
 * server are one object, so CreateInstance only asks it for another interface. Registration lasts
 * from registerInProcess to the destructor.
 */
#include "FakeServer.h"

namespace EmmcFlashTest {

FakeServer::FakeServer(std::string callFile) : ZelkTest::StandInServer(Lifetime::ownedByTest, std::move(callFile)) {}

FakeServer::~FakeServer()
{
    // The cookie stays zero unless registerInProcess ran, so there may be nothing to revoke.
    if (m_classCookie) {
        Com::revokeInprocClass(m_classCookie);
    }
}

void FakeServer::registerInProcess()
{
    Com::registerInprocClass(CLSID_TovikServer, static_cast<IClassFactory*>(this), nullptr, &m_classCookie);
}

void* FakeServer::offered(REFIID iid)
{
    if (iid == IID_IClassFactory) {
        return static_cast<IClassFactory*>(this);
    }
    return ZelkTest::StandInServer::offered(iid);
}

HRESULT FakeServer::GetITovikResources(ITovikResources** out)
{
    record("GetITovikResources");
    // The call is recorded even when no registry is set. With one, the temporary reference is
    // detached, so the caller owns it.
    if (!resources) {
        return E_FAIL;
    }
    *out = Com::Ref<ITovikResources>(resources).detach();
    return S_OK;
}

HRESULT FakeServer::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    // Aggregation is refused before anything is recorded.
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    record("CreateInstance");
    return QueryInterface(iid, object);
}

} // namespace EmmcFlashTest
