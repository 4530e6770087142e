// A dense union array built value by value: each value is the next element of
// one member's own array, which the caller builds beside it. For small
// tables of mixed values (the ADBC driver's GetInfo).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/array_node.hpp"
#include "arrow/schema_node.hpp"

namespace vorn::arrow {

// A field and its values, built together: a union member (the field named
// after the member), or a column of a struct.
struct ExportedColumn {
    std::unique_ptr<SchemaNode> field;
    std::unique_ptr<ArrayNode> values;
};

class DenseUnionBuilder {
  public:
    // The next value is element `offset` of member `member`'s array.
    void append(std::int8_t member, std::int32_t offset);

    // The union ("+ud:0,1,..." with the members in order as its children),
    // named `name`; the members are taken over. Throws std::bad_alloc.
    ExportedColumn finish(std::string name, std::vector<ExportedColumn> members) &&;

  private:
    std::vector<std::int8_t> type_ids_;
    std::vector<std::int32_t> offsets_;
};

// Leaf arrays without nulls, for the members and the columns beside a union.
std::unique_ptr<ArrayNode> utf8_values(const std::vector<std::string>& values);
template <typename T>
std::unique_ptr<ArrayNode> primitive_values(const std::vector<T>& values);
// A list array of no elements whose child is `child` (also empty).
std::unique_ptr<ArrayNode> empty_list(std::unique_ptr<ArrayNode> child);
// A struct array of no rows over empty `children`.
std::unique_ptr<ArrayNode> empty_struct(std::vector<std::unique_ptr<ArrayNode>> children);

}  // namespace vorn::arrow
