// Builders for server frames, so tests read like the protocol: a frame from
// an opcode, a tag and a body; a server message as a well-behaved server
// sends it; a result part from its columns and rows; an error part from a
// code and a text. The protocol tests and the scripted peer both use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/opcode.hpp"
#include "proto/tag.hpp"

namespace vorn::proto::testing {

using Bytes = std::vector<std::byte>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

inline Bytes text_bytes(std::string_view text) {
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(p, p + text.size());
}

inline std::span<const std::byte> as_span(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Little-endian byte writer.
class Writer {
  public:
    Writer& u8(std::uint8_t v) { return put(v, 1); }
    Writer& u32(std::uint32_t v) { return put(v, 4); }
    Writer& u64(std::uint64_t v) { return put(v, 8); }
    Writer& tag(Tag v) { return put(v, 16); }
    Writer& raw(std::span<const std::byte> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    Writer& raw(std::string_view text) { return raw(as_span(text)); }
    // A protocol string: u32 length, then the bytes.
    Writer& str(std::string_view text) {
        return u32(static_cast<std::uint32_t>(text.size())).raw(text);
    }
    Bytes take() { return std::move(out_); }
    const Bytes& bytes() const { return out_; }

  private:
    template <class T>
    Writer& put(T v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            out_.push_back(static_cast<std::byte>(static_cast<std::uint8_t>(v >> (8 * i))));
        }
        return *this;
    }
    Bytes out_;
};

// A frame: the 26-byte header and the body; body_length defaults to the body's size.
inline Bytes frame(std::uint32_t opcode, Tag tag, std::span<const std::byte> body,
                   std::optional<std::uint32_t> body_length = std::nullopt,
                   std::uint16_t version = 1) {
    Writer h;
    h.u8(static_cast<std::uint8_t>(version)).u8(static_cast<std::uint8_t>(version >> 8));
    h.u32(opcode).tag(tag).u32(body_length.value_or(static_cast<std::uint32_t>(body.size())));
    Bytes out = h.take();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes frame(Opcode opcode, Tag tag, std::span<const std::byte> body,
                   std::optional<std::uint32_t> body_length = std::nullopt,
                   std::uint16_t version = 1) {
    return frame(static_cast<std::uint32_t>(opcode), tag, body, body_length, version);
}

// The server messages whose body is one byte.
inline Bytes auth_challenge_frame(Tag tag) {
    return frame(Opcode::AuthChallenge, tag, bytes({1}));
}
inline Bytes auth_success_frame(Tag tag) {
    return frame(Opcode::AuthSuccess, tag, bytes({1}));
}
inline Bytes error_frame(Tag tag) {
    return frame(Opcode::Error, tag, bytes({0}));
}
inline Bytes pong_frame(Tag tag) {
    return frame(Opcode::Pong, tag, bytes({1}));
}
inline Bytes cancel_result_frame(Tag tag, bool canceled) {
    return frame(Opcode::Result, tag, bytes({canceled ? 1 : 0}));
}

struct ColumnDef {
    std::string name;
    std::uint32_t type_id;
    bool nullable = false;
};

// One result part of the query result body.
struct PartDef {
    std::uint32_t code = 0;
    std::string message;
    std::vector<ColumnDef> columns;
    std::vector<Bytes> rows;
    std::string guid = "00000000000000ff";
    std::string record_name = "record";
    std::uint64_t exec_time = 0;
    // Overrides the announced row count (hostile inputs).
    std::optional<std::uint32_t> row_count;

    void write(Writer& w) const {
        w.u32(code).str(message).u32(static_cast<std::uint32_t>(columns.size()));
        for (const ColumnDef& c : columns) {
            w.str(c.name).u32(c.type_id).u8(c.nullable ? 1 : 0);
        }
        w.u32(row_count.value_or(static_cast<std::uint32_t>(rows.size())));
        for (const Bytes& row : rows) {
            w.u32(static_cast<std::uint32_t>(row.size())).raw(row);
        }
        w.str(guid).str(record_name).u64(exec_time);
    }
};

inline PartDef rows_part(std::vector<ColumnDef> columns, std::vector<Bytes> rows,
                         std::string record_name = "record", std::uint64_t exec_time = 0) {
    PartDef p;
    p.columns = std::move(columns);
    p.rows = std::move(rows);
    p.record_name = std::move(record_name);
    p.exec_time = exec_time;
    return p;
}

inline PartDef error_part(std::uint32_t code, std::string text) {
    PartDef p;
    p.code = code;
    p.message = std::move(text);
    return p;
}

inline Bytes result_body(const std::vector<PartDef>& parts) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(parts.size()));
    for (const PartDef& p : parts) {
        p.write(w);
    }
    return w.take();
}

inline Bytes result_frame(Tag tag, const std::vector<PartDef>& parts) {
    return frame(Opcode::Result, tag, result_body(parts));
}

inline Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace vorn::proto::testing
