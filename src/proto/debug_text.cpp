#include "proto/debug_text.hpp"

#include "proto/printable.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace vorn::proto {

namespace {

// The code point starting at text[i], advancing i past it. A byte that does
// not start a well-formed sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const std::size_t width = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (width == 0 || i + width > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = b0 & (0x7Fu >> width);
    for (std::size_t k = 1; k < width; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[width] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += width;
    return cp;
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (cp == 0xFFFD) {
                    out += "\xEF\xBF\xBD";  // also stands for bytes that are not UTF-8
                } else if (is_printable(cp)) {
                    out.append(text.substr(start, i - start));
                } else {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_bytes(std::span<const std::byte> bytes) {
    std::string out = "b\"";
    out.reserve(bytes.size() + 3);
    for (const std::byte b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out.push_back(static_cast<char>(c));
                } else {
                    out += fmt::format("\\x{:02x}", c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vorn::proto
