// Result parts made row by row for the Arrow export tests: a row is written by
// column index (cells at their offsets, null bits, payloads after the fixed
// part), so a test states values, not byte offsets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/c_data_interface.hpp"
#include "proto/result_part.hpp"

namespace vorn::arrow::testing {

using Bytes = std::vector<std::byte>;

inline proto::LogicalType type_id(std::uint32_t id) {
    return *proto::from_type_id(id);
}

// Wire type ids used by the tests.
enum : std::uint32_t {
    kBool = 0,
    kI8 = 1,
    kU8 = 2,
    kI16 = 3,
    kI32 = 5,
    kI64 = 7,
    kU64 = 8,
    kF32 = 9,
    kF64 = 10,
    kI32Range = 16,
    kI64Range = 18,
    kTs = 30,
    kEpoch = 34,
    kPoint = 81,
    kPolygon = 83,
    kText = 100,
    kBlob = 101,
};

inline proto::RowType row_type(std::vector<proto::ColumnSpec> columns) {
    auto made = proto::RowType::make("record", std::move(columns));
    EXPECT_TRUE(made);
    return std::move(made).value();
}

class RowMaker {
  public:
    explicit RowMaker(const proto::RowType& type) : type_(&type), row_(type.row_size()) {}

    template <typename T>
    RowMaker& set(std::size_t column, T value) {
        std::memcpy(row_.data() + type_->column(column).offset, &value, sizeof value);
        return *this;
    }
    template <typename T>
    RowMaker& pair(std::size_t column, T first, T second) {
        std::byte* at = row_.data() + type_->column(column).offset;
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + sizeof first, &second, sizeof second);
        return *this;
    }
    RowMaker& null(std::size_t column) {
        auto& byte = row_[type_->row_size() - 1 - column / 8];
        byte |= static_cast<std::byte>(1U << (column % 8));
        return *this;
    }
    // The payload goes after everything written so far; the cell points at it.
    RowMaker& payload(std::size_t column, std::string_view bytes) {
        const auto offset = static_cast<std::uint32_t>(row_.size());
        const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
        row_.insert(row_.end(), p, p + bytes.size());
        return pair<std::uint32_t>(column, offset, static_cast<std::uint32_t>(bytes.size()));
    }
    Bytes take() { return std::move(row_); }

  private:
    const proto::RowType* type_;
    Bytes row_;
};

inline proto::ResultPart make_part(const proto::RowType& type, const std::vector<Bytes>& rows,
                                   std::uint64_t max_part_size = proto::kDefaultMaxPartSize) {
    proto::ResultPart part(type, max_part_size);
    for (const Bytes& row : rows) part.append_row(row);
    return part;
}

// Typed view of buffer i of an array of `length` values.
template <typename T>
std::vector<T> buffer_values(const ArrowArray& array, std::size_t i, std::size_t count) {
    std::vector<T> out(count);
    if (count != 0) std::memcpy(out.data(), array.buffers[i], count * sizeof(T));
    return out;
}

inline std::vector<bool> bits(const ArrowArray& array, std::size_t i) {
    std::vector<bool> out;
    const auto* bytes = static_cast<const std::uint8_t*>(array.buffers[i]);
    for (std::int64_t k = 0; k < array.length; ++k)
        out.push_back(((bytes[k / 8] >> (k % 8)) & 1) != 0);
    return out;
}

inline std::string string_buffer(const ArrowArray& array, std::size_t i, std::size_t size) {
    return std::string(static_cast<const char*>(array.buffers[i]), size);
}

}  // namespace vorn::arrow::testing
