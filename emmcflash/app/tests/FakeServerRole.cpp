// The recording stand-in of the server as the local server of another process.
#include "FakeServer.h"

#include "testing/Child.h"

#include "com/rpc/LocalServer.h"

#include <cstdlib>

namespace EmmcFlashTest {

namespace {

// The local server of TovikServer in a child process: its calls go to the file named by the
// argument. It says 'S' once it serves and ends when the parent says so.
const ZelkTest::ChildRole fakeServerRole("fake-server", [](const std::string& callFile) {
    static FakeServer server(callFile);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TovikServer, static_cast<IClassFactory*>(&server), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie))) {
        return 2;
    }
    ZelkTest::toParent('S');
    ZelkTest::fromParent();
    Com::Rpc::stopListening();
    std::_Exit(0);
});

} // namespace

} // namespace EmmcFlashTest
