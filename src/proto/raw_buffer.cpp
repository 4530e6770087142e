#include "proto/raw_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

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

void unmap(RawRegion region) noexcept {
    if (region.data != nullptr) {
        munmap(region.data, region.bytes);
    }
}

// One released mapping, kept for the next buffer that expects to grow as large:
// a big result that arrives after another was dropped is then written into
// pages already in memory, where fresh pages would each cost a fault and the
// kernel's zeroing (most of the cost of receiving it otherwise). Bounded: one
// mapping per process with at most kKeptLimit bytes written, handed back with
// MADV_FREE, so the kernel takes its pages back whenever memory runs short
// (they then come back zeroed, as fresh ones would).
class KeptMapping {
  public:
    static constexpr std::size_t kKeptLimit = 256 * 1024 * 1024;

    // Keeps the warmer of `region` and the one kept; unmaps the other.
    void offer(RawRegion region) noexcept {
        // Without MADV_FREE the pages would stay whatever the pressure: not kept.
        if (region.bytes < RawRegion::kMapThreshold || region.warm == 0 ||
            region.warm > kKeptLimit ||
            madvise(region.data, round_to_pages(region.warm), MADV_FREE) != 0) {
            unmap(region);
            return;
        }
        if (const std::unique_lock lock(mutex_, std::try_to_lock);
            lock.owns_lock() && region.warm >= kept_.warm) {
            std::swap(region, kept_);
        }
        unmap(region);
    }

    // The kept mapping, when it holds `bytes` and at most twice what is
    // expected: a buffer expected to stay small leaves it to a bigger one.
    std::optional<RawRegion> take(std::size_t bytes, std::size_t expected) noexcept {
        const std::size_t target = std::max(bytes, expected);
        if (expected < RawRegion::kMapThreshold) {
            return std::nullopt;
        }
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || kept_.data == nullptr || kept_.bytes < bytes ||
            kept_.bytes / 2 > target) {
            return std::nullopt;
        }
        return std::exchange(kept_, RawRegion{});
    }

  private:
    // Only ever tried, never waited for: a child forked while another thread
    // held it would otherwise hang on its first big result; there, and under
    // contention, a mapping is simply not kept or not reused.
    std::mutex mutex_;
    RawRegion kept_;
};

KeptMapping& kept_mapping() {
    // Leaked: buffers may be released during exit, after static destructors.
    static auto* kept = new KeptMapping;
    return *kept;
}

}  // namespace

RawRegion RawRegion::grow(RawRegion old, std::size_t keep, std::size_t bytes,
                          std::size_t expected) {
    if (!is_mapped(old.bytes)) {
        if (const auto kept = kept_mapping().take(bytes, expected)) {
            if (keep > 0) {
                std::memcpy(kept->data, old.data, keep);
            }
            release(old, keep);
            return {kept->data, kept->bytes, std::max(kept->warm, keep)};
        }
    }
    if (!is_mapped(bytes)) {
        auto* data = static_cast<std::byte*>(::operator new(bytes));
        if (keep > 0) {
            std::memcpy(data, old.data, keep);
        }
        release(old, keep);
        return {data, bytes};
    }
    bytes = round_to_pages(bytes);
    if (is_mapped(old.bytes)) {
        void* p = mremap(old.data, old.bytes, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        (void)madvise(p, bytes, MADV_HUGEPAGE);
        return {static_cast<std::byte*>(p), bytes, std::max(old.warm, keep)};
    }
    // Leaving the heap copies at most kMapThreshold bytes, once.
    std::byte* data = map(bytes);
    if (keep > 0) {
        std::memcpy(data, old.data, keep);
    }
    release(old, keep);
    return {data, bytes, keep};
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
        release(old, keep);
        return small;
    }
    // Split in place, which never moves the part kept; the pages of the rest
    // that were written go on to the next buffer if they are the warmest.
    const std::size_t warm = std::max(old.warm, keep);
    const RawRegion rest{old.data + bytes, old.bytes - bytes, warm > bytes ? warm - bytes : 0};
    kept_mapping().offer(rest);
    return {old.data, bytes, keep};
}

void RawRegion::release(RawRegion region, std::size_t used) noexcept {
    if (region.data == nullptr) {
        return;
    }
    if (is_mapped(region.bytes)) {
        region.warm = std::max(region.warm, used);
        kept_mapping().offer(region);
    } else {
        ::operator delete(region.data);
    }
}

}  // namespace vorn::proto
