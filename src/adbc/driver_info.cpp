/*
 * Builds the ConnectionGetInfo result as an ArrowArrayStream that yields one batch.
 * export_driver_info picks rows from the fixed known_info list in the order of the requested codes
 * and stores them in an InfoStream owned by the stream. Each read calls info_batch, which lays the
 * rows out as a struct of info_name and a dense union whose members follow ADBC's order; only
 * string_value and int64_value ever hold values. get_schema builds a batch with no rows just for
 * its field, since the field does not depend on the rows.
 */
#include "adbc/driver_info.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "arrow/dense_union.hpp"

namespace vorn::adbc {
namespace {

using arrow::ArrayNode;
using arrow::ExportedColumn;
using arrow::make_node;
using arrow::SchemaNode;

// The driver's package version, the same text as _vorn_driver_py.__version__.
constexpr const char* kDriverVersion = VORN_VERSION;

using InfoValue = std::variant<std::string, std::int64_t>;

// The union's members as ADBC numbers them.
constexpr std::int8_t kStringMember = 0;
// The index of int64_value in the list members() builds, after string_value (0) and bool_value
// (1).
constexpr std::int8_t kInt64Member = 2;

std::vector<std::pair<std::uint32_t, InfoValue>> known_info(int adbc_version) {
    return {
        {ADBC_INFO_VENDOR_NAME, std::string("VORN")},
        {ADBC_INFO_DRIVER_NAME, std::string("ADBC driver for VORN")},
        {ADBC_INFO_DRIVER_VERSION, std::string(kDriverVersion)},
        {ADBC_INFO_DRIVER_ADBC_VERSION, std::int64_t{adbc_version}},
    };
}

// A nullable Arrow list ("+l") whose single child, named item, has the given format.
std::unique_ptr<SchemaNode> list_field(std::string name, std::string item_format) {
    auto field = make_node("+l", std::move(name), ARROW_FLAG_NULLABLE);
    field->add_child(make_node(std::move(item_format), "item", ARROW_FLAG_NULLABLE));
    return field;
}

// string_value, bool_value, int64_value, int32_bitmask, string_list,
// int32_to_int32_list_map: the fields, and the values gathered for two of them.
std::vector<ExportedColumn> members(const std::vector<std::string>& texts,
                                    const std::vector<std::int64_t>& integers) {
    std::vector<ExportedColumn> out;
    out.push_back({make_node("u", "string_value", ARROW_FLAG_NULLABLE), arrow::utf8_values(texts)});
    out.push_back({make_node("b", "bool_value", ARROW_FLAG_NULLABLE),
                   arrow::primitive_values(std::vector<std::uint8_t>{})});
    out.push_back(
        {make_node("l", "int64_value", ARROW_FLAG_NULLABLE), arrow::primitive_values(integers)});
    out.push_back({make_node("i", "int32_bitmask", ARROW_FLAG_NULLABLE),
                   arrow::primitive_values(std::vector<std::int32_t>{})});
    out.push_back({list_field("string_list", "u"), arrow::empty_list(arrow::utf8_values({}))});

    // A map's child is a struct of a non-nullable key and its value; this member never carries
    // entries, so both of its columns are empty.
    auto entries = make_node("+s", "entries", 0);
    entries->add_child(make_node("i", "key", 0));
    entries->add_child(list_field("value", "i"));
    auto map = make_node("+m", "int32_to_int32_list_map", ARROW_FLAG_NULLABLE);
    map->add_child(std::move(entries));
    std::vector<std::unique_ptr<ArrayNode>> entry_columns;
    entry_columns.push_back(arrow::primitive_values(std::vector<std::int32_t>{}));
    entry_columns.push_back(
        arrow::empty_list(arrow::primitive_values(std::vector<std::int32_t>{})));
    out.push_back(
        {std::move(map), arrow::empty_list(arrow::empty_struct(std::move(entry_columns)))});
    return out;
}

// The schema and the batch, built together from the rows asked for.
ExportedColumn info_batch(const std::vector<std::pair<std::uint32_t, InfoValue>>& rows) {
    std::vector<std::uint32_t> names;
    std::vector<std::string> texts;
    std::vector<std::int64_t> integers;
    arrow::DenseUnionBuilder values;
    // Each row records which union member holds its value and its offset within that member.
    // Example: three string rows then one integer row give members 0,0,0,2 with offsets 0,1,2,0,
    // leaving three texts and one integer.
    for (const auto& [code, value] : rows) {
        names.push_back(code);
        if (const auto* text = std::get_if<std::string>(&value)) {
            values.append(kStringMember, static_cast<std::int32_t>(texts.size()));
            texts.push_back(*text);
        } else {
            values.append(kInt64Member, static_cast<std::int32_t>(integers.size()));
            integers.push_back(std::get<std::int64_t>(value));
        }
    }
    ExportedColumn value_column = std::move(values).finish("info_value", members(texts, integers));
    // The top-level struct has no name and no validity buffer; field children and value children
    // are added in pairs so they stay aligned.
    ExportedColumn batch{make_node("+s", "", 0), std::make_unique<ArrayNode>()};
    batch.values->length = static_cast<std::int64_t>(rows.size());
    batch.values->add_absent_buffer();
    batch.field->add_child(make_node("I", "info_name", 0));
    batch.values->add_child(arrow::primitive_values(names));
    batch.field->add_child(std::move(value_column.field));
    batch.values->add_child(std::move(value_column.values));
    return batch;
}

struct InfoStream {
    std::vector<std::pair<std::uint32_t, InfoValue>> rows;
    bool fetched = false;
};

int get_schema(ArrowArrayStream*, ArrowSchema* out) {
    try {
        arrow::publish(info_batch({}).field, out);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

int get_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* state = static_cast<InfoStream*>(stream->private_data);
    // The single batch was already handed out: an array with a null release marks the end of the
    // stream.
    if (state->fetched) {
        out->release = nullptr;
        return 0;
    }
    try {
        arrow::publish(info_batch(state->rows).values, out);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // Set only after publishing succeeds, so a read that ran out of memory can be tried again.
    state->fetched = true;
    return 0;
}

const char* get_last_error(ArrowArrayStream*) {
    return nullptr;
}

void release_stream(ArrowArrayStream* stream) {
    delete static_cast<InfoStream*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

void export_driver_info(const std::uint32_t* codes, std::size_t count, int adbc_version,
                        ArrowArrayStream* out) {
    // Held by a unique_ptr until every step that can throw is done; the stream takes it only on
    // the last line.
    auto state = std::make_unique<InfoStream>();
    const auto known = known_info(adbc_version);
    if (codes == nullptr || count == 0) {
        state->rows = known;
    } else {
        // The outer loop runs over the requested codes, so rows follow their order and a code
        // given twice yields its row twice.
        for (std::size_t i = 0; i < count; ++i) {
            for (const auto& row : known) {
                if (row.first == codes[i]) state->rows.push_back(row);
            }
        }
    }
    out->get_schema = get_schema;
    out->get_next = get_next;
    out->get_last_error = get_last_error;
    out->release = release_stream;
    out->private_data = state.release();
}

}  // namespace vorn::adbc
