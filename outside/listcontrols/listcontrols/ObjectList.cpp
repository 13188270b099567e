// The component list: one row per component registered with the server (object id, name,
// class name, category, port id).
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

namespace ListControls {
namespace {

class ObjectList final : public ServerList {
public:
    ObjectList()
        : ServerList(CLSID_TovikObjectList, componentColumns, uint32_t(1) << serverEventUpdateListActiveObjects, {6, 7})
    {}

protected:
    std::vector<ListRow> readRows() override { return componentRows(resources().get()); }
};

} // namespace

IClassFactory* objectListClass()
{
    return &PortControls::ControlFactory<ObjectList>::instance();
}

} // namespace ListControls
