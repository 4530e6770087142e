// The values of one column, row after row, built into an Arrow array. One
// builder per kind of column, chosen once per column.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "arrow/array_node.hpp"
#include "arrow/bitmap.hpp"
#include "arrow/round_nulls.hpp"
#include "arrow/row_rounds.hpp"
#include "proto/row_type.hpp"

namespace vorn::arrow {

// Row cells are little-endian and Arrow buffers are in native order: the
// builders copy cells as they are.
static_assert(std::endian::native == std::endian::little);

// Each round gets rows that are at least as long as the row type's cells and
// bitmap.
class ColumnBuilder {
  public:
    ColumnBuilder(const proto::RowType& type, std::size_t column, std::size_t rows)
        : offset_(type.column(column).offset),
          nullable_(type.column(column).nullable),
          rows_(rows),
          column_(column) {
        if (nullable_) validity_ = zeroed_bitmap(rows);
    }
    virtual ~ColumnBuilder() = default;
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;

    // Takes the values of `rows`, whose bitmap bytes `nulls` holds, as output
    // rows first, first + 1, ...; returns the index in `rows` of the first
    // value that cannot be taken, or rows.size().
    virtual std::size_t fill(const StridedRows& rows, const RoundNulls& nulls,
                             std::size_t first) = 0;
    virtual std::size_t fill(const ListedRows& rows, const RoundNulls& nulls,
                             std::size_t first) = 0;
    virtual std::unique_ptr<ArrayNode> finish() = 0;

  protected:
    static OwnedBuffer zeroed_bitmap(std::size_t rows) {
        OwnedBuffer bits((rows + 7) / 8);
        std::memset(bits.data(), 0, bits.size());
        return bits;
    }
    // Column j's null bit: bit j % 8 of bitmap byte j / 8.
    NullBit null_bit(const RoundNulls& nulls) const {
        if (!nullable_) return {nullptr, 0};
        return {nulls.bytes(column_ / 8), static_cast<unsigned>(column_ % 8)};
    }
    // A node of `rows_` values whose first buffer is the validity bitmap, if any.
    std::unique_ptr<ArrayNode> node() {
        auto out = std::make_unique<ArrayNode>();
        out->length = static_cast<std::int64_t>(rows_);
        if (nullable_) {
            out->null_count = count_unset(validity_.data(), validity_.size(), rows_);
            out->add_buffer(std::move(validity_));
        } else {
            out->add_absent_buffer();
        }
        return out;
    }

    std::uint16_t offset_;
    bool nullable_;
    std::size_t rows_;
    std::size_t column_;
    OwnedBuffer validity_;
};

// Both kinds of rounds, given to the one take template of Builder.
template <typename Builder>
class ColumnFill : public ColumnBuilder {
  public:
    using ColumnBuilder::ColumnBuilder;

    std::size_t fill(const StridedRows& rows, const RoundNulls& nulls, std::size_t first) final {
        return static_cast<Builder*>(this)->take(rows, this->null_bit(nulls), first);
    }
    std::size_t fill(const ListedRows& rows, const RoundNulls& nulls, std::size_t first) final {
        return static_cast<Builder*>(this)->take(rows, this->null_bit(nulls), first);
    }
};

// Numbers (cells of cell_size bytes) and pairs of numbers (cell_size bytes
// for both).
std::unique_ptr<ColumnBuilder> make_fixed_builder(const proto::RowType& type, std::size_t column,
                                                  std::size_t rows, std::size_t cell_size,
                                                  bool pair);
std::unique_ptr<ColumnBuilder> make_bool_builder(const proto::RowType& type, std::size_t column,
                                                 std::size_t rows);
// Text (checked as UTF-8) and bytes, with 64-bit offsets when `large`.
std::unique_ptr<ColumnBuilder> make_varlen_builder(const proto::RowType& type, std::size_t column,
                                                   std::size_t rows, bool text, bool large);

// The builder of column `column`'s shape.
std::unique_ptr<ColumnBuilder> make_builder(const proto::RowType& type, std::size_t column,
                                            std::size_t rows, bool large);

}  // namespace vorn::arrow
