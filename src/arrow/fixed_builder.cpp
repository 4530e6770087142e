// Numbers and pairs of numbers: the cell's bytes as they are.
#include <cstring>
#include <type_traits>

#include "arrow/column_builder.hpp"

namespace vorn::arrow {
namespace {

template <std::size_t W>
using Word = std::conditional_t<
    W == 1, std::uint8_t,
    std::conditional_t<W == 2, std::uint16_t,
                       std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

// Copies W bytes, or writes W zeros when `keep` is 0.
template <std::size_t W>
void copy_or_zero(std::byte* out, const std::byte* in, unsigned keep) {
    constexpr std::size_t kWord = W > 8 ? 8 : W;
    for (std::size_t at = 0; at < W; at += kWord) {
        Word<kWord> v;
        std::memcpy(&v, in + at, kWord);
        v = keep != 0 ? v : Word<kWord>{0};
        std::memcpy(out + at, &v, kWord);
    }
}

// The cell's W bytes; zeros under a null.
template <std::size_t W, bool Nullable>
class FixedBuilder final : public ColumnFill<FixedBuilder<W, Nullable>> {
    using Base = ColumnFill<FixedBuilder<W, Nullable>>;

  public:
    FixedBuilder(const proto::RowType& type, std::size_t column, std::size_t rows, bool pair)
        : Base(type, column, rows), pair_(pair), data_(rows * W) {}

    template <typename Rows>
    std::size_t take(Rows rows, NullBit null, std::size_t first) {
        std::byte* out = data_.data() + first * W;
        const std::size_t offset = this->offset_;
        if constexpr (Nullable) {
            // Without a branch: NULLs fall at random, and a mispredicted
            // branch per value would cost more than the copy.
            std::byte* validity = this->validity_.data();
            for_each_bitmap_byte(first, rows.size(), [&](std::size_t i, auto n, unsigned shift) {
                const unsigned valid = null.valid_bits(i, n);
                store_group_bits<decltype(n)>(validity, first + i, valid, shift);
                for (std::size_t k = 0; k < n; ++k) {
                    copy_or_zero<W>(out + (i + k) * W, rows.data(i + k) + offset, valid >> k & 1U);
                }
            });
        } else {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                std::memcpy(out + i * W, rows.data(i) + offset, W);
            }
        }
        return rows.size();
    }

    std::unique_ptr<ArrayNode> finish() override {
        auto out = this->node();
        if (!pair_) {
            out->add_buffer(std::move(data_));
            return out;
        }
        auto elements = std::make_unique<ArrayNode>();
        elements->length = static_cast<std::int64_t>(2 * this->rows_);
        elements->add_absent_buffer();
        elements->add_buffer(std::move(data_));
        out->add_child(std::move(elements));
        return out;
    }

  private:
    bool pair_;
    OwnedBuffer data_;
};

template <std::size_t W>
std::unique_ptr<ColumnBuilder> fixed_builder(const proto::RowType& type, std::size_t column,
                                             std::size_t rows, bool pair) {
    if (type.column(column).nullable) {
        return std::make_unique<FixedBuilder<W, true>>(type, column, rows, pair);
    }
    return std::make_unique<FixedBuilder<W, false>>(type, column, rows, pair);
}

}  // namespace

std::unique_ptr<ColumnBuilder> make_fixed_builder(const proto::RowType& type, std::size_t column,
                                                  std::size_t rows, std::size_t cell_size,
                                                  bool pair) {
    switch (cell_size) {
        case 1:
            return fixed_builder<1>(type, column, rows, pair);
        case 2:
            return fixed_builder<2>(type, column, rows, pair);
        case 4:
            return fixed_builder<4>(type, column, rows, pair);
        case 8:
            return fixed_builder<8>(type, column, rows, pair);
        default:
            return fixed_builder<16>(type, column, rows, pair);
    }
}

}  // namespace vorn::arrow
