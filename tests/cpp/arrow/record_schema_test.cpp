#include "arrow/record_schema.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "arrow_test_support.hpp"

namespace vorn::arrow {
namespace {

using namespace testing;

std::map<std::string, std::string> metadata_of(const ArrowSchema& schema) {
    std::map<std::string, std::string> out;
    if (schema.metadata == nullptr) return out;
    const char* p = schema.metadata;
    auto next_i32 = [&p] {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    };
    for (std::int32_t n = next_i32(); n > 0; --n) {
        const std::int32_t key_len = next_i32();
        std::string key(p, static_cast<std::size_t>(key_len));
        p += key_len;
        const std::int32_t value_len = next_i32();
        out[key] = std::string(p, static_cast<std::size_t>(value_len));
        p += value_len;
    }
    return out;
}

struct FieldCase {
    std::uint32_t type_id;
    bool nullable;
    const char* format;
    const char* type_name;
    const char* element_format;  // of a fixed-size list's child, else nullptr
};

class RecordSchemaField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RecordSchemaField, FormatNullabilityAndTypeName) {
    const FieldCase& c = GetParam();
    const auto type = row_type({{"col", type_id(c.type_id), c.nullable}});
    ArrowSchema schema{};
    export_record_schema(type, {}, &schema);
    ASSERT_NE(schema.release, nullptr);
    EXPECT_STREQ(schema.format, "+s");
    EXPECT_STREQ(schema.name, "");
    EXPECT_EQ(schema.metadata, nullptr);
    EXPECT_EQ(schema.flags, 0);
    ASSERT_EQ(schema.n_children, 1);
    const ArrowSchema& field = *schema.children[0];
    EXPECT_STREQ(field.format, c.format);
    EXPECT_STREQ(field.name, "col");
    EXPECT_EQ(field.flags, c.nullable ? ARROW_FLAG_NULLABLE : 0);
    EXPECT_EQ(metadata_of(field), (std::map<std::string, std::string>{{"vorn.type", c.type_name}}));
    EXPECT_EQ(field.dictionary, nullptr);
    if (c.element_format != nullptr) {
        ASSERT_EQ(field.n_children, 1);
        EXPECT_STREQ(field.children[0]->format, c.element_format);
        EXPECT_STREQ(field.children[0]->name, "item");
        EXPECT_EQ(field.children[0]->flags, ARROW_FLAG_NULLABLE);
    } else {
        EXPECT_EQ(field.n_children, 0);
    }
    schema.release(&schema);
    EXPECT_EQ(schema.release, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RecordSchemaField,
    ::testing::Values(
        FieldCase{kBool, false, "b", "bool", nullptr}, FieldCase{kI8, true, "c", "i8", nullptr},
        FieldCase{kU8, false, "C", "u8", nullptr}, FieldCase{kI16, false, "s", "i16", nullptr},
        FieldCase{4, false, "S", "u16", nullptr}, FieldCase{kI32, false, "i", "i32", nullptr},
        FieldCase{6, true, "I", "u32", nullptr}, FieldCase{kI64, false, "l", "i64", nullptr},
        FieldCase{kU64, true, "L", "u64", nullptr}, FieldCase{kF32, false, "f", "f32", nullptr},
        FieldCase{kF64, false, "g", "f64", nullptr}, FieldCase{kEpoch, true, "I", "epoch", nullptr},
        FieldCase{kTs, false, "g", "ts", nullptr}, FieldCase{31, false, "g", "tp", nullptr},
        FieldCase{13, false, "+w:2", "u8range", "C"},
        FieldCase{kI64Range, true, "+w:2", "i64range", "l"},
        FieldCase{50, false, "+w:2", "f32change", "f"},
        FieldCase{32, false, "+w:2", "tsrange", "g"},
        FieldCase{35, true, "+w:2", "epochrange", "I"},
        FieldCase{kPoint, false, "+w:2", "point", "g"}, FieldCase{91, true, "+w:2", "gpoint", "g"},
        FieldCase{kText, true, "u", "text", nullptr}, FieldCase{kBlob, false, "z", "blob", nullptr},
        FieldCase{kPolygon, false, "z", "polygon", nullptr},
        FieldCase{96, true, "z", "gmpolygon", nullptr}),
    [](const ::testing::TestParamInfo<FieldCase>& case_info) {
        return std::string(case_info.param.type_name) +
               (case_info.param.nullable ? "_nullable" : "");
    });

TEST(RecordSchema, LargeColumnsGetLargeFormats) {
    const auto type = row_type(
        {{"t", type_id(kText), false}, {"b", type_id(kBlob), true}, {"n", type_id(kI32), false}});
    ArrowSchema schema{};
    export_record_schema(type, {true, true}, &schema);
    EXPECT_STREQ(schema.children[0]->format, "U");
    EXPECT_STREQ(schema.children[1]->format, "Z");
    EXPECT_STREQ(schema.children[2]->format, "i");
    schema.release(&schema);
}

TEST(RecordSchema, NoColumnsIsAnEmptyStruct) {
    const auto type = row_type({});
    ArrowSchema schema{};
    export_record_schema(type, {}, &schema);
    EXPECT_EQ(schema.n_children, 0);
    EXPECT_EQ(schema.children, nullptr);
    schema.release(&schema);
}

TEST(RecordSchema, AChildMovedOutOutlivesItsParent) {
    const auto type = row_type({{"r", type_id(kI32Range), true}, {"t", type_id(kText), false}});
    ArrowSchema schema{};
    export_record_schema(type, {}, &schema);
    // A consumer takes the first field over and marks the original released.
    ArrowSchema moved = *schema.children[0];
    schema.children[0]->release = nullptr;
    schema.release(&schema);
    EXPECT_STREQ(moved.format, "+w:2");
    EXPECT_STREQ(moved.children[0]->format, "i");
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
}

}  // namespace
}  // namespace vorn::arrow
