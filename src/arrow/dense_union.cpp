#include "arrow/dense_union.hpp"

#include <cstring>

namespace vorn::arrow {
namespace {

template <typename T>
OwnedBuffer buffer_of(const std::vector<T>& values) {
    OwnedBuffer buffer(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(buffer.data(), values.data(), buffer.size());
    return buffer;
}

std::unique_ptr<ArrayNode> node_of_length(std::size_t length) {
    auto node = std::make_unique<ArrayNode>();
    node->length = static_cast<std::int64_t>(length);
    return node;
}

}  // namespace

void DenseUnionBuilder::append(std::int8_t member, std::int32_t offset) {
    type_ids_.push_back(member);
    offsets_.push_back(offset);
}

ExportedColumn DenseUnionBuilder::finish(std::string name, std::vector<ExportedColumn> members) && {
    std::string format = "+ud:";
    for (std::size_t i = 0; i < members.size(); ++i) {
        format += (i == 0 ? "" : ",") + std::to_string(i);
    }
    // Union members may hold nulls of their own; the union has no validity.
    ExportedColumn out{make_node(std::move(format), std::move(name), ARROW_FLAG_NULLABLE),
                       node_of_length(type_ids_.size())};
    out.values->add_buffer(buffer_of(type_ids_));
    out.values->add_buffer(buffer_of(offsets_));
    for (ExportedColumn& member : members) {
        out.field->add_child(std::move(member.field));
        out.values->add_child(std::move(member.values));
    }
    return out;
}

std::unique_ptr<ArrayNode> utf8_values(const std::vector<std::string>& values) {
    std::vector<std::int32_t> offsets{0};
    std::string data;
    for (const std::string& value : values) {
        data += value;
        offsets.push_back(static_cast<std::int32_t>(data.size()));
    }
    auto node = node_of_length(values.size());
    node->add_absent_buffer();
    node->add_buffer(buffer_of(offsets));
    node->add_buffer(buffer_of(std::vector<char>(data.begin(), data.end())));
    return node;
}

template <typename T>
std::unique_ptr<ArrayNode> primitive_values(const std::vector<T>& values) {
    auto node = node_of_length(values.size());
    node->add_absent_buffer();
    node->add_buffer(buffer_of(values));
    return node;
}

template std::unique_ptr<ArrayNode> primitive_values(const std::vector<std::int32_t>&);
template std::unique_ptr<ArrayNode> primitive_values(const std::vector<std::int64_t>&);
template std::unique_ptr<ArrayNode> primitive_values(const std::vector<std::uint32_t>&);
template std::unique_ptr<ArrayNode> primitive_values(const std::vector<std::uint8_t>&);

std::unique_ptr<ArrayNode> empty_list(std::unique_ptr<ArrayNode> child) {
    auto node = node_of_length(0);
    node->add_absent_buffer();
    node->add_buffer(buffer_of(std::vector<std::int32_t>{0}));
    node->add_child(std::move(child));
    return node;
}

std::unique_ptr<ArrayNode> empty_struct(std::vector<std::unique_ptr<ArrayNode>> children) {
    auto node = node_of_length(0);
    node->add_absent_buffer();
    for (auto& child : children) node->add_child(std::move(child));
    return node;
}

}  // namespace vorn::arrow
