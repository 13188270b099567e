// The client list: one row per client registered with the server (object id, client name,
// machine, process id), from the registry's clients and each one's ITovikClient.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

namespace ListControls {
namespace {

class ClientList final : public ServerList {
public:
    ClientList()
        : ServerList(CLSID_TovikClientList, clientColumns, uint32_t(1) << serverEventUpdateListActiveObjects, {5, 6})
    {}

protected:
    std::vector<ListRow> readRows() override { return clientRows(resources().get()); }
};

} // namespace

IClassFactory* clientListClass()
{
    return &PortControls::ControlFactory<ClientList>::instance();
}

} // namespace ListControls
