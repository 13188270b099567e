// The base of every event of the server's publisher: a counted object, allocated as an
// Rc::Heap of its concrete class and passed around as Rc::Pointer<App::Event>.
#pragma once

#include "Mem/RefCount.h"

namespace App {

class Event : public Rc::IRefCount {
public:
    virtual ~Event() = default;
};

} // namespace App
