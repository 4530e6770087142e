#include "arrow/record_batch.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "arrow/column_builder.hpp"
#include "arrow/row_failure.hpp"
#include "arrow/row_rounds.hpp"
#include "proto/row_view.hpp"

namespace vorn::arrow {
namespace {

proto::ErrorReport failure(std::string text) {
    return proto::ErrorReport::make(RowConversionFailure{std::move(text)});
}

// Every column takes the rows of a part round by round, in row order.
class RoundLoop {
  public:
    RoundLoop(const proto::RowType& type, std::vector<std::unique_ptr<ColumnBuilder>>& columns)
        : type_(type), columns_(columns), nulls_(type) {}

    // Rows 0 .. rows - 1 of `block`, which gives them in rounds (StridedBlock
    // or ListedBlock).
    template <typename Block>
    proto::Result<void> take(Block& block, std::size_t rows) {
        for (std::size_t start = 0; start < rows; start += kChunkRows) {
            const std::size_t count = std::min(kChunkRows, rows - start);
            const auto round = block.round(start, count);
            nulls_.gather(round);
            std::size_t bad = round.size();
            for (const auto& column : columns_) {
                bad = std::min(bad, column->fill(round, nulls_, done_));
            }
            if (bad < count) return fail_at(done_ + bad, block.row(start + bad));
            done_ += count;
        }
        return {};
    }

    // The failure of the row that is output row `index`.
    proto::ErrorReport fail_at(std::size_t index, std::span<const std::byte> row) const {
        auto text = row_failure(type_, row, index);
        return failure(text ? std::move(*text)
                            : proto::malformed_row_message(index, "cannot be converted"));
    }

    std::size_t done() const { return done_; }

  private:
    const proto::RowType& type_;
    std::vector<std::unique_ptr<ColumnBuilder>>& columns_;
    RoundNulls nulls_;
    std::size_t done_ = 0;
};

}  // namespace

LargeColumns large_columns(const proto::ResultPart& part, std::uint64_t small_limit) {
    const proto::RowType& type = part.row_type();
    LargeColumns large(type.num_columns(), false);
    std::uint64_t all_bytes = 0;
    for (const proto::RowsBuffer& block : part.buffers()) all_bytes += block.row_data().size();
    if (all_bytes <= small_limit) return large;
    // Sum what each variable-length column holds; values that do not fit their
    // row count as nothing here and fail the batch later.
    std::vector<std::uint64_t> bytes(type.num_columns(), 0);
    for (const proto::RowsBuffer& block : part.buffers()) {
        for (std::size_t i = 0; i < block.row_count(); ++i) {
            auto row = block.row(i);
            if (!row) break;
            const proto::RowView view(type, *row);
            for (std::size_t j = 0; j < type.num_columns(); ++j) {
                if (type.column(j).physical.kind() != proto::PhysicalKind::VarLen) continue;
                auto value = view.value_bytes(j);
                if (value && value->has_value()) bytes[j] += (*value)->size();
            }
        }
    }
    for (std::size_t j = 0; j < bytes.size(); ++j) large[j] = bytes[j] > small_limit;
    return large;
}

proto::Result<void> build_record_batch(const proto::ResultPart& part, const LargeColumns& large,
                                       ArrowArray* out) {
    const proto::RowType& type = part.row_type();
    const std::size_t total = part.row_count();
    std::vector<std::unique_ptr<ColumnBuilder>> columns;
    columns.reserve(type.num_columns());
    for (std::size_t j = 0; j < type.num_columns(); ++j) {
        columns.push_back(make_builder(type, j, total, j < large.size() && large[j]));
    }
    // What every row must hold, as the Python conversion checks it.
    const std::size_t fixed_len = type.any_nullable() ? type.row_size() : type.unaligned_size();
    RoundLoop loop(type, columns);
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t rows = block.row_count();
        if (rows == 0) continue;
        if (block.has_row_offs()) {
            ListedBlock listed(block, fixed_len);
            if (auto taken = loop.take(listed, rows); !taken) return taken;
            continue;
        }
        const std::size_t row_size = block.row_size();
        if (block.row_data().size() != rows * row_size) {
            return failure(
                proto::malformed_row_message(loop.done(), block.row(0).error().display()));
        }
        const StridedBlock strided(block);
        if (row_size < fixed_len) return loop.fail_at(loop.done(), strided.row(0));
        if (auto taken = loop.take(strided, rows); !taken) return taken;
    }
    auto root = std::make_unique<ArrayNode>();
    root->length = static_cast<std::int64_t>(total);
    root->add_absent_buffer();
    root->children.reserve(columns.size());
    for (const auto& column : columns) root->add_child(column->finish());
    publish(std::move(root), out);
    return {};
}

}  // namespace vorn::arrow
