// The columns of a result part and the fixed row layout derived from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "proto/logical_type.hpp"
#include "proto/physical_type.hpp"
#include "proto/result.hpp"

namespace vorn::proto {

inline constexpr std::size_t MAX_NUM_COLS = 1024;
inline constexpr std::size_t MAX_ROW_SIZE = 65535;

struct ColumnSpec {
    std::string name;
    LogicalType type;
    bool nullable = false;
};

struct Column {
    std::string name;
    LogicalType type;
    PhysicalType physical;
    bool nullable = false;
    std::uint16_t offset = 0;  // of the cell from the start of the row
    std::uint16_t size = 0;    // of the cell
};

class RowType {
  public:
    static constexpr std::uint8_t kAlignment = 4;

    // Refused (RowTypeError) with more than MAX_NUM_COLS columns or a
    // row_size above MAX_ROW_SIZE.
    static Result<RowType> make(std::string name, std::vector<ColumnSpec> columns);

    const std::string& name() const { return name_; }
    // Row types are immutable; a renamed copy shares the columns.
    RowType renamed(std::string name) const;
    void rename(std::string name) { name_ = std::move(name); }

    std::span<const Column> columns() const { return *columns_; }
    std::size_t num_columns() const { return columns_->size(); }
    const Column& column(std::size_t i) const { return (*columns_)[i]; }

    // Cells, null bitmap and padding, a multiple of 4.
    std::uint16_t row_size() const { return row_size_; }
    std::uint8_t alignment() const { return kAlignment; }
    // Offset plus size of the last cell (0 without columns).
    std::uint16_t unaligned_size() const;
    // ceil(columns / 8) when any column is nullable, else 0.
    std::uint16_t bitmap_size() const { return bitmap_size_; }
    bool any_nullable() const { return any_nullable_; }
    bool is_varlen() const { return varlen_; }

    // name@4(col type, col type?, ...)
    std::string display() const;

  private:
    RowType() = default;

    std::string name_;
    std::shared_ptr<const std::vector<Column>> columns_;
    std::uint16_t row_size_ = 0;
    std::uint16_t bitmap_size_ = 0;
    bool any_nullable_ = false;
    bool varlen_ = false;
};

}  // namespace vorn::proto
