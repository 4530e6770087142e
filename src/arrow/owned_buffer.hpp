// Memory from malloc (aligned for every primitive), released with free by the
// release callback of the array that holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace vorn::arrow {

class OwnedBuffer {
  public:
    OwnedBuffer() = default;
    explicit OwnedBuffer(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    OwnedBuffer(OwnedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
        OwnedBuffer moved(std::move(other));
        std::swap(data_, moved.data_);
        std::swap(size_, moved.size_);
        std::swap(capacity_, moved.capacity_);
        return *this;
    }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() { std::free(data_); }

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

    // n more bytes at the end, growing geometrically.
    std::byte* append(std::size_t n) {
        if (size_ + n > capacity_) reserve(std::max(size_ + n, capacity_ * 2));
        std::byte* at = data_ + size_;
        size_ += n;
        return at;
    }

  private:
    void reserve(std::size_t n) {
        // Never null, even when empty: some consumers refuse null buffers.
        n = std::max<std::size_t>(n, 8);
        void* grown = std::realloc(data_, n);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<std::byte*>(grown);
        capacity_ = n;
    }

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vorn::arrow
