// App::PropertyListener: told about every change of a property it is registered with.
// Each call receives the property whose state changed (for onChildrenChanged: the property
// whose child list changed). A listener removes itself before it is destroyed.
#pragma once

#include "Mem/RefCount.h"

namespace App {

class Property;

class PropertyListener {
public:
    virtual ~PropertyListener() = default;

    virtual void onDefaultValueChanged(Rc::Pointer<Property> property) = 0;
    virtual void onChildrenChanged(Rc::Pointer<Property> property) = 0;
    virtual void onNameChanged(Rc::Pointer<Property> property) = 0;
    virtual void onReadOnlyChanged(Rc::Pointer<Property> property) = 0;
    virtual void onTypeChanged(Rc::Pointer<Property> property) = 0;
    virtual void onValueChanged(Rc::Pointer<Property> property) = 0;
};

} // namespace App
