// The COM task allocator: the heap through which blocks cross an interface, freed by the
// receiver.
#pragma once

#include "win32/Types.h"

// A block of at least `size` bytes (a zero size still gives a distinct block), or null.
LPVOID CoTaskMemAlloc(SIZE_T size);
// Resizes a block (null: allocates); on failure the old block stays valid and null is answered.
// A zero size frees the block and answers null.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
// Frees a block; null is ignored.
void CoTaskMemFree(LPVOID block);

namespace Com {

// While an object of this class lives, the calling thread's allocations from the task
// allocator succeed `successes` more times and then fail, so that tests can show what code
// does when the allocator is exhausted. Other threads are not affected.
class TaskMemFailureScope {
public:
    explicit TaskMemFailureScope(uint32_t successes);
    ~TaskMemFailureScope();
    TaskMemFailureScope(const TaskMemFailureScope&) = delete;
    TaskMemFailureScope& operator=(const TaskMemFailureScope&) = delete;

private:
    int64_t m_previous;
};

} // namespace Com
