// The client list: one row per client registered with the server (object id, client name,
// machine, process id), from the registry's clients and each one's ITovikClient.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

#include "com/OwnedBstr.h"

namespace ListControls {
namespace {

class ClientList final : public ServerList {
public:
    ClientList()
        : ServerList(CLSID_TovikClientList,
                     {{u"Object Id", 70}, {u"Client Name", 160}, {u"Machine", 120}, {u"Process Id", 80}},
                     uint32_t(1) << serverEventUpdateListActiveObjects, {5, 6})
    {}

protected:
    std::vector<ListRow> readRows() override
    {
        std::vector<ListRow> rows;
        for (const auto& [id, component, registry] : components(accClient)) {
            Com::Ref<ITovikClient> client;
            if (FAILED(component->QueryInterface(IID_ITovikClient, reinterpret_cast<void**>(&client)))) {
                continue;
            }
            Com::OwnedBstr name;
            Com::OwnedBstr machine;
            LONG process = 0;
            client->get_ClientName(&name);
            client->get_MachineName(&machine);
            client->get_ProcessId(&process);
            rows.push_back({id,
                            {numberText(id), PortControls::textOf(name.get()), PortControls::textOf(machine.get()),
                             numberText(process)}});
        }
        return rows;
    }
};

} // namespace

IClassFactory* clientListClass()
{
    return &PortControls::ControlFactory<ClientList>::instance();
}

} // namespace ListControls
