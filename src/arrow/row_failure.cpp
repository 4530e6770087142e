#include "arrow/row_failure.hpp"

#include "proto/row_view.hpp"
#include "proto/utf8.hpp"

namespace vorn::arrow {

std::optional<std::string> row_failure(const proto::RowType& type, std::span<const std::byte> row,
                                       std::size_t row_index) {
    const std::size_t fixed_len = type.any_nullable() ? type.row_size() : type.unaligned_size();
    if (row.size() < fixed_len) {
        return proto::malformed_row_message(row_index, proto::first_misfit(type, row));
    }
    const proto::RowView view(type, row);
    for (std::size_t j = 0; j < type.num_columns(); ++j) {
        auto value = view.value_bytes(j);
        if (!value) {
            return proto::malformed_row_message(row_index, proto::first_misfit(type, row));
        }
        if (value->has_value() && type.column(j).type.is_text()) {
            if (auto bad = proto::check_utf8(**value)) return bad->display();
        }
    }
    return std::nullopt;
}

}  // namespace vorn::arrow
