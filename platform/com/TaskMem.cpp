/*
 * Implements the task allocator on the C heap, with a per-thread allowance that can make
 * allocations fail on purpose. Allocating and resizing spend the allowance; freeing does not.
 */
#include "com/TaskMem.h"

#include <cstdlib>

namespace {
// Allocations left before a simulated exhaustion; negative: no limit.
thread_local int64_t allocationsLeft = -1;

bool allocationAllowed()
{
    if (allocationsLeft < 0) {
        return true;
    }
    if (allocationsLeft == 0) {
        return false;
    }
    --allocationsLeft;
    return true;
}
} // namespace

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    if (!allocationAllowed()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    // Passed on before the allowance is checked here, so the request is counted once.
    if (block == nullptr) {
        return CoTaskMemAlloc(size);
    }
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    if (!allocationAllowed()) {
        return nullptr;
    }
    return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block)
{
    std::free(block);
}

namespace Com {

TaskMemFailureScope::TaskMemFailureScope(uint32_t successes) : m_previous(allocationsLeft)
{
    // The unsigned 32-bit count cannot become negative, which would mean no limit.
    allocationsLeft = successes;
}

TaskMemFailureScope::~TaskMemFailureScope()
{
    // Restoring the saved value lets scopes nest, provided they end in reverse order on the same
    // thread.
    allocationsLeft = m_previous;
}

} // namespace Com
