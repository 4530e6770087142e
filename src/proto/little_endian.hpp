// Little-endian integers at any address, as frames and rows hold them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorn::proto {

template <class T>
T load_le(const std::byte* p) {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // One load; a byte loop is not always merged into one.
        std::memcpy(&value, p, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
        }
    }
    return value;
}

template <class T>
void store_le(std::byte* p, T value) {
    static_assert(std::is_unsigned_v<T>);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            p[i] = static_cast<std::byte>(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
}

}  // namespace vorn::proto
