#include "proto/utf8.hpp"

#include <fmt/format.h>

namespace vorn::proto {

std::string Utf8Error::display() const {
    if (error_len == 0) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", error_len, valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::span<const std::byte> bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    while (i < n) {
        const std::uint8_t b0 = at(i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            width = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            width = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            width = 4;
        } else {
            return Utf8Error{i, 1};
        }
        // The error length counts the bytes that still formed a valid prefix.
        if (i + 1 >= n) {
            return Utf8Error{i, 0};
        }
        const std::uint8_t b1 = at(i + 1);
        bool ok1 = false;
        if (width == 2) {
            ok1 = cont(b1);
        } else if (width == 3) {
            ok1 = (b0 == 0xE0)   ? (b1 >= 0xA0 && b1 <= 0xBF)
                  : (b0 == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                                 : cont(b1);
        } else {
            ok1 = (b0 == 0xF0)   ? (b1 >= 0x90 && b1 <= 0xBF)
                  : (b0 == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                                 : cont(b1);
        }
        if (!ok1) {
            return Utf8Error{i, 1};
        }
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) {
                return Utf8Error{i, 0};
            }
            if (!cont(at(i + k))) {
                return Utf8Error{i, static_cast<std::uint8_t>(k)};
            }
        }
        i += width;
    }
    return std::nullopt;
}

std::optional<Utf8Error> check_utf8(std::string_view text) {
    return check_utf8(std::as_bytes(std::span<const char>(text.data(), text.size())));
}

}  // namespace vorn::proto
