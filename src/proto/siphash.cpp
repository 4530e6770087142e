#include "proto/siphash.hpp"

#include <bit>

#include "proto/little_endian.hpp"

namespace vorn::proto {

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                     int finalization_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds) {}

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher::compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < c_rounds_; ++i) {
        sip_round(v0_, v1_, v2_, v3_);
    }
    v0_ ^= m;
}

void SipHasher::write(std::span<const std::byte> bytes) {
    length_ += bytes.size();
    const std::byte* next = bytes.data();
    std::size_t left = bytes.size();
    // Whole words go in as single loads: a query's GUID hashes its whole text.
    while (tail_len_ != 0 && left != 0) {
        tail_ |= std::to_integer<std::uint64_t>(*next++) << (8 * tail_len_);
        --left;
        if (++tail_len_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    for (; left >= 8; left -= 8, next += 8) {
        compress(load_le<std::uint64_t>(next));
    }
    for (; left != 0; --left) {
        tail_ |= std::to_integer<std::uint64_t>(*next++) << (8 * tail_len_++);
    }
}

std::uint64_t SipHasher::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t m = ((length_ & 0xff) << 56) | tail_;
    v3 ^= m;
    for (int i = 0; i < c_rounds_; ++i) {
        sip_round(v0, v1, v2, v3);
    }
    v0 ^= m;
    v2 ^= 0xff;
    for (int i = 0; i < d_rounds_; ++i) {
        sip_round(v0, v1, v2, v3);
    }
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace vorn::proto
