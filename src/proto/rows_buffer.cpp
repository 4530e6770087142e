#include "proto/rows_buffer.hpp"

#include <cstring>

#include <fmt/format.h>

#include "proto/debug_text.hpp"
#include "proto/row_access_error.hpp"

namespace vorn::proto {

std::span<std::byte> RowsBuffer::append_row(std::size_t length) {
    begin_row();
    const std::span<std::byte> row = spare(length).first(length);
    if (length > 0) {
        std::memset(row.data(), 0, length);
    }
    extend(length);
    return row;
}

void RowsBuffer::append_row(std::span<const std::byte> bytes) {
    const auto region = append_row(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(region.data(), bytes.data(), bytes.size());
    }
}

Result<std::span<const std::byte>> RowsBuffer::row(std::size_t i) const {
    if (i >= row_count_) {
        return ErrorReport::make(
            RowAccessError{RowAccessErrorKind::RowOutOfRange, i, 0, 0, row_count_});
    }
    const std::span<const std::byte> data = row_data();
    if (has_row_offs_) {
        const std::span<const std::uint32_t> offs = row_offs();
        const std::size_t begin = offs[i];
        const std::size_t end = i + 1 < offs.size() ? offs[i + 1] : data.size();
        return data.subspan(begin, end - begin);
    }
    // Fixed-size rows are found by position, which is only sound when every
    // row had exactly row_size bytes.
    if (data.size() != row_count_ * std::size_t{row_size_}) {
        return ErrorReport::make(RowAccessError{RowAccessErrorKind::RowSizeMismatch, i, data.size(),
                                                row_count_, row_size_});
    }
    return data.subspan(i * row_size_, row_size_);
}

std::string RowsBuffer::debug() const {
    std::string offs = "None";
    if (has_row_offs_) {
        offs = fmt::format("Some([{}])", fmt::join(row_offs(), ", "));
    }
    return fmt::format("RowsBuffer {{ row_size: {}, row_data: {}, row_offs: {} }}", row_size_,
                       debug_bytes(row_data()), offs);
}

}  // namespace vorn::proto
