#include "proto/raw_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace vorn::proto {

namespace {

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_to_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

bool is_mapped(std::size_t bytes) {
    return bytes >= RawRegion::kMapThreshold;
}

std::byte* map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Big results fault in 2 MiB at a time where the kernel allows it.
    (void)madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<std::byte*>(p);
}

}  // namespace

RawRegion RawRegion::grow(RawRegion old, std::size_t keep, std::size_t bytes) {
    if (!is_mapped(bytes)) {
        auto* data = static_cast<std::byte*>(::operator new(bytes));
        if (keep > 0) {
            std::memcpy(data, old.data, keep);
        }
        release(old);
        return {data, bytes};
    }
    bytes = round_to_pages(bytes);
    if (is_mapped(old.bytes)) {
        void* p = mremap(old.data, old.bytes, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        (void)madvise(p, bytes, MADV_HUGEPAGE);
        return {static_cast<std::byte*>(p), bytes};
    }
    // Leaving the heap copies at most kMapThreshold bytes, once.
    std::byte* data = map(bytes);
    if (keep > 0) {
        std::memcpy(data, old.data, keep);
    }
    release(old);
    return {data, bytes};
}

RawRegion RawRegion::shrink(RawRegion old, std::size_t keep) {
    if (!is_mapped(old.bytes)) {
        return old;
    }
    const std::size_t bytes = round_to_pages(keep);
    if (bytes >= old.bytes) {
        return old;
    }
    if (!is_mapped(bytes)) {
        RawRegion small = grow({}, 0, keep == 0 ? 1 : keep);
        std::memcpy(small.data, old.data, keep);
        release(old);
        return small;
    }
    // Shrinking a mapping in place never moves it.
    if (mremap(old.data, old.bytes, bytes, 0) == MAP_FAILED) {
        return old;
    }
    return {old.data, bytes};
}

void RawRegion::release(RawRegion region) noexcept {
    if (region.data == nullptr) {
        return;
    }
    if (is_mapped(region.bytes)) {
        munmap(region.data, region.bytes);
    } else {
        ::operator delete(region.data);
    }
}

}  // namespace vorn::proto
