// A waitable object watched by a loop other than this layer's waits (a toolkit's own loop).
// Used by WindowHooks.cpp; implemented with the waits (Wait.cpp).
#pragma once

#include "win32/sync/Handle.h"

#include <memory>

namespace platform {

// A descriptor (an eventfd) that becomes readable whenever the object wakes its waiters. It
// stays registered with the object until the watch ends.
class ObjectWatch {
public:
    explicit ObjectWatch(Ref<Waitable> object);
    ~ObjectWatch();
    ObjectWatch(const ObjectWatch&) = delete;
    ObjectWatch& operator=(const ObjectWatch&) = delete;
    // -1 when no eventfd could be made.
    int descriptor() const;
    // Reads the descriptor empty (before the object is looked at).
    void drain() const;

private:
    Ref<Waitable> object;
    std::unique_ptr<Waiter> waiter;
};

} // namespace platform
