// Counts the bytes requested from the global operator new by this thread while
// a scope is active, to show that peer-announced sizes never size allocations.
#pragma once

#include <cstddef>

namespace vorn::proto::testing {

class AllocationScope {
  public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Largest single request and total requested since the scope began.
    std::size_t largest() const;
    std::size_t total() const;
};

}  // namespace vorn::proto::testing
