// SipHash with configurable rounds, fed incrementally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::proto {

class SipHasher {
  public:
    SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int finalization_rounds);
    // SipHash-1-3, the variant query GUIDs use.
    static SipHasher sip13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { return {k0, k1, 1, 3}; }
    static SipHasher sip24(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { return {k0, k1, 2, 4}; }

    void write(std::span<const std::byte> bytes);
    std::uint64_t finish() const;

  private:
    void compress(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t tail_len_ = 0;
    std::uint64_t length_ = 0;
    int c_rounds_, d_rounds_;
};

}  // namespace vorn::proto
