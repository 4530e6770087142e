#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_largest = 0;
thread_local std::size_t t_total = 0;

void* allocate(std::size_t n) {
    if (t_counting) {
        t_total += n;
        if (n > t_largest) {
            t_largest = n;
        }
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vorn::proto::testing {

AllocationScope::AllocationScope() {
    t_largest = 0;
    t_total = 0;
    t_counting = true;
}

AllocationScope::~AllocationScope() {
    t_counting = false;
}

std::size_t AllocationScope::largest() const {
    return t_largest;
}
std::size_t AllocationScope::total() const {
    return t_total;
}

}  // namespace vorn::proto::testing
