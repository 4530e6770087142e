// A growable array of plain values that is never zero-filled: received bytes
// overwrite it anyway. Small buffers live on the heap; from kMapThreshold on a
// buffer has its own mapping, which the kernel grows or moves by remapping
// pages, so growing a large buffer neither copies it nor holds it twice, and
// pages that were never written cost no memory. A released mapping may be
// kept for the next buffer that expects to grow as large (see raw_buffer.cpp).
// The first `Inline` values may live in the buffer object itself, so a buffer
// that stays that small never allocates.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace vorn::proto {

// Storage of a RawBuffer, in bytes. Allocation failure throws std::bad_alloc.
struct RawRegion {
    static constexpr std::size_t kMapThreshold = 1024 * 1024;

    std::byte* data = nullptr;
    std::size_t bytes = 0;
    // Of a mapping: the bytes from its start known to have been written, whose
    // pages are therefore (or were, before the kernel reclaimed them) in memory.
    std::size_t warm = 0;

    // A region of at least `bytes` bytes holding the first `keep` bytes of `old`
    // (which is consumed). `expected` is how large the buffer will likely grow:
    // only a hint, which may take a kept mapping but never allocates.
    static RawRegion grow(RawRegion old, std::size_t keep, std::size_t bytes,
                          std::size_t expected = 0);
    // Gives back what lies beyond `keep` where that frees memory.
    static RawRegion shrink(RawRegion old, std::size_t keep);
    // `used`: the bytes from the start that were written.
    static void release(RawRegion region, std::size_t used) noexcept;
};

template <class T, std::size_t Inline = 0>
class RawBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    RawBuffer() = default;
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    RawBuffer(RawBuffer&& other) noexcept
        : region_(std::exchange(other.region_, {})), size_(std::exchange(other.size_, 0)) {
        take_inline(other);
    }
    RawBuffer& operator=(RawBuffer&& other) noexcept {
        if (this != &other) {
            RawRegion::release(region_, size_ * sizeof(T));
            region_ = std::exchange(other.region_, {});
            size_ = std::exchange(other.size_, 0);
            take_inline(other);
        }
        return *this;
    }
    ~RawBuffer() { RawRegion::release(region_, size_ * sizeof(T)); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return is_inline() ? Inline : region_.bytes / sizeof(T); }
    T* data() { return is_inline() ? inline_values() : reinterpret_cast<T*>(region_.data); }
    const T* data() const {
        return is_inline() ? inline_values() : reinterpret_cast<const T*>(region_.data);
    }
    std::span<T> span() { return {data(), size_}; }
    std::span<const T> span() const { return {data(), size_}; }

    // Makes room for at least n more values and returns all the room there is.
    // Growth at least doubles the capacity, so it follows what has arrived;
    // `expected` values in all is a hint that may only reuse a kept mapping.
    std::span<T> spare(std::size_t n, std::size_t expected = 0) {
        if (capacity() - size_ < n) {
            const std::size_t wanted = size_ + n > 2 * capacity() ? size_ + n : 2 * capacity();
            if (is_inline() && size_ > 0) {
                RawRegion grown = RawRegion::grow({}, 0, wanted * sizeof(T), expected * sizeof(T));
                std::memcpy(grown.data, inline_values(), size_ * sizeof(T));
                grown.warm = std::max(grown.warm, size_ * sizeof(T));
                region_ = grown;
            } else {
                region_ = RawRegion::grow(region_, size_ * sizeof(T), wanted * sizeof(T),
                                          expected * sizeof(T));
            }
        }
        return {data() + size_, capacity() - size_};
    }
    // The first n values of the room were written.
    void extend(std::size_t n) { size_ += n; }
    void push_back(T value) {
        spare(1)[0] = value;
        ++size_;
    }
    void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    void shrink_to_fit() { region_ = RawRegion::shrink(region_, size_ * sizeof(T)); }

  private:
    bool is_inline() const { return Inline > 0 && region_.data == nullptr; }
    T* inline_values() {
        if constexpr (Inline > 0) {
            return inline_.data();
        } else {
            return nullptr;
        }
    }
    const T* inline_values() const {
        if constexpr (Inline > 0) {
            return inline_.data();
        } else {
            return nullptr;
        }
    }
    // After region_ and size_ were taken from `other`.
    void take_inline(const RawBuffer& other) {
        if (is_inline() && size_ > 0) {
            inline_ = other.inline_;
        }
    }

    RawRegion region_;
    std::size_t size_ = 0;
    [[no_unique_address]] std::array<T, Inline> inline_;
};

}  // namespace vorn::proto
