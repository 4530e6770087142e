// Booleans, bit-packed: any non-zero cell byte is true; false under a null.
#include "arrow/column_builder.hpp"

namespace vorn::arrow {
namespace {

// The byte at `at` of the round's rows i .. i + n - 1 (n <= 8) side by side
// in a word, row i's lowest: eight rows' bits are then worked out at once.
template <typename Rows, typename N>
std::uint64_t gather_bytes(const Rows& rows, std::size_t i, N n, std::size_t at) {
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < n; ++k) {
        bytes |= std::uint64_t{std::to_integer<std::uint8_t>(rows.data(i + k)[at])} << (8 * k);
    }
    return bytes;
}

template <bool Nullable>
class BoolBuilder final : public ColumnFill<BoolBuilder<Nullable>> {
    using Base = ColumnFill<BoolBuilder<Nullable>>;

  public:
    BoolBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : Base(type, column, rows), bits_(Base::zeroed_bitmap(rows)) {}

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        const std::size_t offset = this->offset_;
        std::byte* validity = this->validity_.data();
        std::byte* values = bits_.data();
        for_each_bitmap_byte(first, rows.size(), [&](std::size_t i, auto n, unsigned shift) {
            unsigned set = pack_low_bits(nonzero_bytes(gather_bytes(rows, i, n, offset)));
            if constexpr (Nullable) {
                const unsigned valid = null.valid_bits(i, n);
                store_group_bits<decltype(n)>(validity, first + i, valid, shift);
                set &= valid;
            }
            store_group_bits<decltype(n)>(values, first + i, set, shift);
        });
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
        out->add_buffer(std::move(bits_));
        return out;
    }

  private:
    OwnedBuffer bits_;
};

}  // namespace

std::unique_ptr<ColumnBuilder> make_bool_builder(const proto::RowType& type, std::size_t column,
                                                 std::size_t rows) {
    if (type.column(column).nullable) {
        return std::make_unique<BoolBuilder<true>>(type, column, rows);
    }
    return std::make_unique<BoolBuilder<false>>(type, column, rows);
}

}  // namespace vorn::arrow
