// A property listener that writes down every notification as "<tag> <event> <property name>".
#pragma once

#include "App/Property.h"
#include "App/PropertyListener.h"

#include <string>
#include <vector>

namespace AppTest {

using Log = std::vector<std::string>;

// Only appends to a Log owned by the test, so several listeners can share one and show the order
// of events across properties.
class RecordingListener : public App::PropertyListener {
public:
    explicit RecordingListener(Log& log, std::string tag = "") : m_log(log), m_tag(std::move(tag)) {}

    void onDefaultValueChanged(Rc::Pointer<App::Property> p) override { record("defaultValue", p); }
    void onChildrenChanged(Rc::Pointer<App::Property> p) override { record("children", p); }
    void onNameChanged(Rc::Pointer<App::Property> p) override { record("name", p); }
    void onReadOnlyChanged(Rc::Pointer<App::Property> p) override { record("readOnly", p); }
    void onTypeChanged(Rc::Pointer<App::Property> p) override { record("type", p); }
    void onValueChanged(Rc::Pointer<App::Property> p) override { record("value", p); }

private:
    // Reads the name at the time of the call, so a renamed property is logged under its new name.
    void record(const char* event, const Rc::Pointer<App::Property>& p)
    {
        // With the tag "old" this gives "old children Old"; an empty tag adds no leading space, as
        // in "value P".
        m_log.push_back((m_tag.empty() ? "" : m_tag + " ") + event + " " + p->getName());
    }

    // Held by reference, so the log must outlive the listener.
    Log& m_log;
    std::string m_tag;
};

// The default type -1 leaves the given value unconverted.
inline Rc::Pointer<App::Property> makeProperty(const std::string& name, int32_t type = -1,
                                               const Lang::Variant& value = Lang::Variant(int32_t{0}),
                                               const Rc::Pointer<App::Property>& parent = nullptr)
{
    return Rc::Heap<App::Property>::create(name, type, value, parent);
}

} // namespace AppTest
