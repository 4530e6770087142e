#include <gtest/gtest.h>

#include "param_name.hpp"

#include "proto/logical_type.hpp"
#include "proto/protocol_error.hpp"

namespace vorn::proto {
namespace {

struct IdCase {
    std::uint32_t id;
    std::string name;
    int size;
    bool varlen;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << "id " << c.id;
}

class TypeIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(TypeIds, DecodeToNameSizeAndLayout) {
    auto type = from_type_id(GetParam().id);
    ASSERT_TRUE(type) << type.error().display();
    EXPECT_EQ(type->display(), GetParam().name);
    EXPECT_EQ(type->physical().size(), GetParam().size);
    EXPECT_EQ(type->is_varlen(), GetParam().varlen);
}

// Every id of the wire table.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeIds,
    ::testing::Values(
        IdCase{0, "bool", 1, false}, IdCase{1, "i8", 1, false}, IdCase{2, "u8", 1, false},
        IdCase{3, "i16", 2, false}, IdCase{4, "u16", 2, false}, IdCase{5, "i32", 4, false},
        IdCase{6, "u32", 4, false}, IdCase{7, "i64", 8, false}, IdCase{8, "u64", 8, false},
        IdCase{9, "f32", 4, false}, IdCase{10, "f64", 8, false}, IdCase{12, "i8range", 2, false},
        IdCase{13, "u8range", 2, false}, IdCase{14, "i16range", 4, false},
        IdCase{15, "u16range", 4, false}, IdCase{16, "i32range", 8, false},
        IdCase{17, "u32range", 8, false}, IdCase{18, "i64range", 16, false},
        IdCase{19, "u64range", 16, false}, IdCase{20, "f32range", 8, false},
        IdCase{21, "f64range", 16, false}, IdCase{30, "ts", 8, false}, IdCase{31, "tp", 8, false},
        IdCase{32, "tsrange", 16, false}, IdCase{34, "epoch", 4, false},
        IdCase{35, "epochrange", 8, false}, IdCase{42, "i8change", 2, false},
        IdCase{43, "u8change", 2, false}, IdCase{44, "i16change", 4, false},
        IdCase{45, "u16change", 4, false}, IdCase{46, "i32change", 8, false},
        IdCase{47, "u32change", 8, false}, IdCase{48, "i64change", 16, false},
        IdCase{49, "u64change", 16, false}, IdCase{50, "f32change", 8, false},
        IdCase{51, "f64change", 16, false}, IdCase{81, "point", 16, true},
        IdCase{82, "line", 8, true}, IdCase{83, "polygon", 8, true}, IdCase{84, "mpoint", 8, true},
        IdCase{85, "mline", 8, true}, IdCase{86, "mpolygon", 8, true},
        IdCase{91, "gpoint", 16, true}, IdCase{92, "gline", 8, true},
        IdCase{93, "gpolygon", 8, true}, IdCase{94, "gmpoint", 8, true},
        IdCase{95, "gmline", 8, true}, IdCase{96, "gmpolygon", 8, true},
        IdCase{100, "text", 8, true}, IdCase{101, "blob", 8, true}),
    [](const auto& c) { return "id_" + std::to_string(c.param.id); });

class UnknownTypeIds : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnknownTypeIds, AreProtocolErrors) {
    auto type = from_type_id(GetParam());
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().display(), "unknown type id: " + std::to_string(GetParam()));
    EXPECT_EQ(type.error().current_context<ProtocolError>(),
              ProtocolError::unknown_type_id(GetParam()));
}

// 11 would be a range over bool, which cannot exist.
INSTANTIATE_TEST_SUITE_P(Gaps, UnknownTypeIds,
                         ::testing::Values(11u, 22u, 29u, 33u, 36u, 41u, 52u, 80u, 87u, 90u, 97u,
                                           99u, 102u, 4294967295u),
                         [](const auto& c) { return "id_" + std::to_string(c.param); });

TEST(PhysicalType, MappingOfTimestampsAndShapes) {
    EXPECT_EQ(from_type_id(34)->physical(), PhysicalType::make(PhysicalKind::UInt, 32));
    EXPECT_EQ(from_type_id(30)->physical(), PhysicalType::make(PhysicalKind::Float, 64));
    EXPECT_EQ(from_type_id(31)->physical(), PhysicalType::make(PhysicalKind::Float, 64));
    EXPECT_EQ(from_type_id(35)->physical(), PhysicalType::make(PhysicalKind::UIntPair, 32));
    EXPECT_EQ(from_type_id(32)->physical(), PhysicalType::make(PhysicalKind::FloatPair, 64));
    EXPECT_EQ(from_type_id(81)->physical(), PhysicalType::make(PhysicalKind::FloatPair, 64));
    EXPECT_EQ(from_type_id(91)->physical(), PhysicalType::make(PhysicalKind::FloatPair, 64));
    EXPECT_EQ(from_type_id(82)->physical(), PhysicalType::varlen());
    EXPECT_EQ(from_type_id(48)->physical(), PhysicalType::make(PhysicalKind::IntPair, 64));
}

TEST(LogicalType, TypesWithoutWireIds) {
    const auto i64 = LogicalType::scalar(ScalarType::sint(64));
    EXPECT_EQ(LogicalType::array(i64).display(), "i64[]");
    EXPECT_EQ(LogicalType::array(LogicalType::array(LogicalType::text())).display(), "text[][]");
    EXPECT_EQ(LogicalType::multirange(ScalarType::ts()).display(), "tsmultirange");
    EXPECT_EQ(LogicalType::geometry().display(), "geometry");
    EXPECT_EQ(LogicalType::geography().display(), "geography");
    for (const auto& t : {LogicalType::array(i64), LogicalType::multirange(ScalarType::sint(8)),
                          LogicalType::geometry(), LogicalType::geography()}) {
        EXPECT_EQ(t.physical(), PhysicalType::varlen());
        EXPECT_TRUE(t.is_varlen());
    }
    EXPECT_EQ(LogicalType::change(i64).display(), "i64change");
    EXPECT_EQ(LogicalType::range(ScalarType::tp()).display(), "tprange");
}

TEST(ScalarType, Predicates) {
    EXPECT_FALSE(ScalarType::boolean().is_numeric());
    EXPECT_FALSE(ScalarType::boolean().is_timestamp());
    EXPECT_TRUE(ScalarType::floating(32).is_numeric());
    EXPECT_TRUE(ScalarType::epoch().is_timestamp());
    EXPECT_TRUE(ScalarType::tp().is_timestamp());
    EXPECT_EQ((ScalarType{ScalarKind::TimePoint, 64, false}).name(), "tp");
}

TEST(LogicalTypeDeathTest, ConstructorPreconditionsAreInvariants) {
    EXPECT_DEATH((void)LogicalType::change(LogicalType::text()), "not a scalar!");
    EXPECT_DEATH((void)LogicalType::range(ScalarType::boolean()), "range");
    EXPECT_DEATH((void)PhysicalType::make(PhysicalKind::Float, 16), "width");
    EXPECT_DEATH((void)PhysicalType::make(PhysicalKind::Int, 24), "width");
}

}  // namespace
}  // namespace vorn::proto
