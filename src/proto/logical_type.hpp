// The catalogue of column types: what a column means, its display name, its
// physical layout and its wire type id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/physical_type.hpp"
#include "proto/result.hpp"

namespace vorn::proto {

enum class ScalarKind : std::uint8_t { Bool, Int, UInt, Float, Epoch, TimePoint };

struct ScalarType {
    ScalarKind kind = ScalarKind::Bool;
    std::uint8_t width = 0;  // bits; 0 for Bool
    bool is_float = false;   // timestamps carried as floating point

    static constexpr ScalarType boolean() { return {ScalarKind::Bool, 0, false}; }
    static constexpr ScalarType sint(std::uint8_t w) { return {ScalarKind::Int, w, false}; }
    static constexpr ScalarType uint(std::uint8_t w) { return {ScalarKind::UInt, w, false}; }
    static constexpr ScalarType floating(std::uint8_t w) { return {ScalarKind::Float, w, false}; }
    static constexpr ScalarType epoch() { return {ScalarKind::Epoch, 32, false}; }
    static constexpr ScalarType ts() { return {ScalarKind::Epoch, 64, true}; }
    static constexpr ScalarType tp() { return {ScalarKind::TimePoint, 64, true}; }

    bool is_numeric() const;
    bool is_timestamp() const;
    // bool, i8, u16, f64, epoch, ts, tp
    std::string name() const;

    friend bool operator==(const ScalarType&, const ScalarType&) = default;
};

enum class GeoKind : std::uint8_t { Point, Line, Polygon, MPoint, MLine, MPolygon };

enum class LogicalTag : std::uint8_t {
    Scalar,
    Text,
    Blob,
    Change,
    Range,
    MultiRange,
    Array,
    Geometry,
    Geography,
    Geometric,
    Geographic,
};

class LogicalType {
  public:
    static LogicalType scalar(ScalarType s) { return LogicalType(LogicalTag::Scalar, s); }
    static LogicalType text() { return LogicalType(LogicalTag::Text); }
    static LogicalType blob() { return LogicalType(LogicalTag::Blob); }
    // Requires a numeric Scalar ("not a scalar!" otherwise).
    static LogicalType change(const LogicalType& scalar);
    // Requires a numeric or timestamp scalar.
    static LogicalType range(ScalarType s);
    static LogicalType multirange(ScalarType s) { return LogicalType(LogicalTag::MultiRange, s); }
    static LogicalType array(LogicalType element);
    static LogicalType geometry() { return LogicalType(LogicalTag::Geometry); }
    static LogicalType geography() { return LogicalType(LogicalTag::Geography); }
    static LogicalType geometric(GeoKind kind);
    static LogicalType geographic(GeoKind kind);

    LogicalTag tag() const { return tag_; }
    // Scalar, Change, Range and MultiRange.
    const ScalarType& scalar_type() const { return scalar_; }
    // Geometric and Geographic.
    GeoKind geo_kind() const { return geo_; }
    // Array only.
    const LogicalType& element() const;

    // i64, text, i32range, f64change, point, gmpolygon, text[], ...
    std::string display() const;
    PhysicalType physical() const;
    // Text is the only VarLen type whose payload is text rather than bytes.
    bool is_text() const { return tag_ == LogicalTag::Text; }
    // Neither Scalar, Change nor Range (point and gpoint included).
    bool is_varlen() const;

    friend bool operator==(const LogicalType& a, const LogicalType& b);

  private:
    explicit LogicalType(LogicalTag tag, ScalarType s = {}) : tag_(tag), scalar_(s) {}

    LogicalTag tag_;
    ScalarType scalar_{};
    GeoKind geo_ = GeoKind::Point;
    std::shared_ptr<const LogicalType> element_;
};

// The wire type id table; an id outside it (11, the reserved range over bool,
// included) is the ProtocolError UnknownTypeId.
Result<LogicalType> from_type_id(std::uint32_t id);

}  // namespace vorn::proto
