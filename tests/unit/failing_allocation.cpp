/*
 * Replaces the non-throwing array new so that a test can make a chosen call return null;
 * fail_allocation sets a countdown, and stop_failing_allocations clears it.
 */
#include "failing_allocation.hpp"

#include <cstddef>
#include <new>

namespace {

int allocations_until_failure = 0; // 0: none fails

} // namespace

void fail_allocation(int count)
{
    allocations_until_failure = count;
}

void stop_failing_allocations()
{
    allocations_until_failure = 0;
}

void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    // With count 2, the first call drops the counter to 1 and allocates, the second drops it to 0
    // and fails, and later calls succeed.
    if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
        return nullptr;
    }
    // Turns bad_alloc into null, since this noexcept form must not throw.
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
