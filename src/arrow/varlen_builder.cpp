// Text and bytes: offsets and the values back to back.
#include <cstring>
#include <span>

#include "arrow/column_builder.hpp"
#include "proto/utf8.hpp"

namespace vorn::arrow {
namespace {

std::uint32_t load_u32(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool is_utf8(const std::byte* data, std::size_t size) {
    // Most text is ASCII: look at eight bytes at a time first.
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < size && std::to_integer<unsigned>(data[i]) < 0x80) ++i;
    return i == size || !proto::check_utf8(std::span<const std::byte>(data + i, size - i));
}

// Offsets of Offset (int32 or int64); a value outside its row, or text that
// is not UTF-8, cannot be taken.
template <typename Offset, bool Text>
class VarLenBuilder final : public ColumnFill<VarLenBuilder<Offset, Text>> {
    using Base = ColumnFill<VarLenBuilder<Offset, Text>>;

  public:
    VarLenBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : Base(type, column, rows), offsets_((rows + 1) * sizeof(Offset)) {
        offsets()[0] = 0;
    }

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        Offset* offs = offsets() + first;
        Offset end = offs[0];
        const std::size_t offset = this->offset_;
        const bool nullable = this->nullable_;
        std::size_t i = 0;
        for (; i < rows.size(); ++i) {
            const std::byte* row = rows.data(i);
            if (!nullable || null.valid(i)) {
                const std::uint64_t begin = load_u32(row + offset);
                const std::uint64_t length = load_u32(row + offset + 4);
                if (begin + length > rows.length(i)) break;
                const std::byte* payload = row + begin;
                if (Text && !is_utf8(payload, length)) break;
                if (length != 0) std::memcpy(values_.append(length), payload, length);
                end = static_cast<Offset>(end + static_cast<Offset>(length));
            }
            offs[i + 1] = end;
        }
        if (nullable) {
            put_bits(this->validity_.data(), first, i,
                     [&](std::size_t k, auto n) { return null.valid_bits(k, n); });
        }
        return i;
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
        out->add_buffer(std::move(offsets_));
        out->add_buffer(std::move(values_));
        return out;
    }

  private:
    Offset* offsets() { return reinterpret_cast<Offset*>(offsets_.data()); }

    OwnedBuffer offsets_;
    OwnedBuffer values_;
};

template <bool Text>
std::unique_ptr<ColumnBuilder> varlen_builder(const proto::RowType& type, std::size_t column,
                                              std::size_t rows, bool large) {
    if (large) return std::make_unique<VarLenBuilder<std::int64_t, Text>>(type, column, rows);
    return std::make_unique<VarLenBuilder<std::int32_t, Text>>(type, column, rows);
}

}  // namespace

std::unique_ptr<ColumnBuilder> make_varlen_builder(const proto::RowType& type, std::size_t column,
                                                   std::size_t rows, bool text, bool large) {
    return text ? varlen_builder<true>(type, column, rows, large)
                : varlen_builder<false>(type, column, rows, large);
}

}  // namespace vorn::arrow
