#pragma once

// Makes the program's allocations fail on demand. The patcher allocates its
// buffers with the non-throwing `new[]`, which this test program replaces.

// From now on, the `count`-th non-throwing array allocation fails (1 for the
// next one), and every other one succeeds.
void fail_allocation(int count);

// Lets every allocation succeed again.
void stop_failing_allocations();

// Fails the chosen allocation for as long as it lives.
class AllocationFailure {
  public:
    explicit AllocationFailure(int count) { fail_allocation(count); }
    ~AllocationFailure() { stop_failing_allocations(); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};
