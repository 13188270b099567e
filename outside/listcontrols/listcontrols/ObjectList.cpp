// The component list: one row per component registered with the server (object id, name,
// class name, category, port id).
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

#include "com/OwnedBstr.h"

namespace ListControls {
namespace {

class ObjectList final : public ServerList {
public:
    ObjectList()
        : ServerList(CLSID_TovikObjectList,
                     {{u"Object Id", 70}, {u"Name", 140}, {u"Class Name", 180}, {u"Category", 90}, {u"Port Id", 60}},
                     uint32_t(1) << serverEventUpdateListActiveObjects, {6, 7})
    {}

protected:
    std::vector<ListRow> readRows() override
    {
        std::vector<ListRow> rows;
        for (const auto& [id, component, registry] : components(accAll)) {
            Com::OwnedBstr name;
            Com::OwnedBstr className;
            enComponentCat category = accNone;
            SHORT port = -1;
            component->get_Name(&name);
            registry->GetClassName(id, &className);
            registry->GetCategory(id, &category);
            registry->GetPortId(id, &port);
            rows.push_back({id,
                            {numberText(id), PortControls::textOf(name.get()), PortControls::textOf(className.get()),
                             categoryText(category), numberText(port)}});
        }
        return rows;
    }
};

} // namespace

IClassFactory* objectListClass()
{
    return &PortControls::ControlFactory<ObjectList>::instance();
}

} // namespace ListControls
