#include "proto/client_message.hpp"

#include <cstring>
#include <limits>

#include "proto/frame_header.hpp"
#include "proto/little_endian.hpp"
#include "proto/opcode.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {

namespace {

// Appends a frame's bytes to a buffer; the header's room is kept at the start.
class AppendingBuilder {
  public:
    explicit AppendingBuilder(std::vector<std::byte>& out) : out_(out), start_(out.size()) {
        out_.resize(start_ + kFrameHeaderSize);
    }

    void prefix(std::uint32_t length) {
        const std::size_t at = out_.size();
        out_.resize(at + 4);
        store_le(out_.data() + at, length);
    }
    void own_bytes(std::span<const std::byte> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void external(std::string_view text) { own_bytes(std::as_bytes(std::span(text))); }
    void finish(std::uint32_t opcode, Tag tag, std::uint32_t body_length) {
        const auto header = FrameHeader{kProtocolVersion, opcode, tag, body_length}.encode();
        std::memcpy(out_.data() + start_, header.data(), header.size());
    }
    // Takes back everything this frame added.
    void undo() { out_.resize(start_); }

  private:
    std::vector<std::byte>& out_;
    std::size_t start_;
};

constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

Result<std::uint32_t> checked_length(std::uint64_t length,
                                     std::source_location loc = std::source_location::current()) {
    if (length > kMaxLength) {
        return ErrorReport::make(StreamError::size_too_big(length), loc);
    }
    return static_cast<std::uint32_t>(length);
}

Result<void> build(const ClientMessage& message, AppendingBuilder& builder) {
    if (const auto* auth = std::get_if<ClientMessage::Auth>(&message.body)) {
        const std::string_view fields[] = {kAuthMethod, auth->org, auth->user, auth->pwd};
        // Every length is checked before a byte is added.
        std::uint64_t total = 0;
        for (const std::string_view field : fields) {
            auto length = checked_length(field.size());
            if (!length) {
                return std::move(length).error();
            }
            total += 4 + *length;
        }
        auto body_length = checked_length(total);
        if (!body_length) {
            return std::move(body_length).error();
        }
        for (const std::string_view field : fields) {
            builder.prefix(static_cast<std::uint32_t>(field.size()));
            builder.external(field);
        }
        builder.finish(static_cast<std::uint32_t>(Opcode::Auth), message.tag, *body_length);
    } else if (const auto* query = std::get_if<ClientMessage::Query>(&message.body)) {
        const std::string guid = query->guid.wire();
        auto sql_length = checked_length(query->sql.size());
        if (!sql_length) {
            return std::move(sql_length).error();
        }
        auto body_length = checked_length(8 + std::uint64_t{*sql_length} + guid.size());
        if (!body_length) {
            return std::move(body_length).error();
        }
        builder.prefix(*sql_length);
        builder.external(query->sql);
        builder.prefix(static_cast<std::uint32_t>(guid.size()));
        builder.own_bytes(std::as_bytes(std::span<const char>(guid.data(), guid.size())));
        builder.finish(static_cast<std::uint32_t>(Opcode::Query), message.tag, *body_length);
    } else if (const auto* cancel = std::get_if<ClientMessage::Cancel>(&message.body)) {
        const std::string guid = cancel->guid.wire();
        builder.prefix(static_cast<std::uint32_t>(guid.size()));
        builder.own_bytes(std::as_bytes(std::span<const char>(guid.data(), guid.size())));
        builder.finish(static_cast<std::uint32_t>(Opcode::Cancel), message.tag,
                       static_cast<std::uint32_t>(4 + guid.size()));
    } else {
        const std::byte one[] = {std::byte{1}};
        builder.own_bytes(one);
        builder.finish(static_cast<std::uint32_t>(Opcode::Ping), message.tag, 1);
    }
    return {};
}

}  // namespace

Result<void> encode_to(const ClientMessage& message, std::vector<std::byte>& out) {
    AppendingBuilder builder(out);
    auto built = build(message, builder);
    if (!built) builder.undo();
    return built;
}

}  // namespace vorn::proto
