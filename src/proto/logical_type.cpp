#include "proto/logical_type.hpp"

#include <fmt/format.h>

#include "proto/fatal.hpp"
#include "proto/protocol_error.hpp"

namespace vorn::proto {

bool ScalarType::is_numeric() const {
    return kind == ScalarKind::Int || kind == ScalarKind::UInt || kind == ScalarKind::Float;
}

bool ScalarType::is_timestamp() const {
    return kind == ScalarKind::Epoch || kind == ScalarKind::TimePoint;
}

std::string ScalarType::name() const {
    switch (kind) {
        case ScalarKind::Bool:
            return "bool";
        case ScalarKind::Int:
            return fmt::format("i{}", width);
        case ScalarKind::UInt:
            return fmt::format("u{}", width);
        case ScalarKind::Float:
            return fmt::format("f{}", width);
        case ScalarKind::Epoch:
            return is_float ? "ts" : "epoch";
        case ScalarKind::TimePoint:
            return "tp";
    }
    return "?";
}

namespace {

constexpr std::string_view kGeoNames[] = {"point",  "line",  "polygon",
                                          "mpoint", "mline", "mpolygon"};

std::string_view geo_name(GeoKind kind) {
    return kGeoNames[static_cast<std::size_t>(kind)];
}

}  // namespace

LogicalType LogicalType::change(const LogicalType& scalar) {
    if (scalar.tag_ != LogicalTag::Scalar) {
        fatal("not a scalar!");
    }
    if (!scalar.scalar_.is_numeric()) {
        fatal("change needs a numeric scalar");
    }
    return LogicalType(LogicalTag::Change, scalar.scalar_);
}

LogicalType LogicalType::range(ScalarType s) {
    if (!s.is_numeric() && !s.is_timestamp()) {
        fatal("range needs a numeric or timestamp scalar");
    }
    return LogicalType(LogicalTag::Range, s);
}

LogicalType LogicalType::array(LogicalType element) {
    LogicalType t(LogicalTag::Array);
    t.element_ = std::make_shared<const LogicalType>(std::move(element));
    return t;
}

LogicalType LogicalType::geometric(GeoKind kind) {
    LogicalType t(LogicalTag::Geometric);
    t.geo_ = kind;
    return t;
}

LogicalType LogicalType::geographic(GeoKind kind) {
    LogicalType t(LogicalTag::Geographic);
    t.geo_ = kind;
    return t;
}

const LogicalType& LogicalType::element() const {
    if (!element_) {
        fatal("not an array");
    }
    return *element_;
}

std::string LogicalType::display() const {
    switch (tag_) {
        case LogicalTag::Scalar:
            return scalar_.name();
        case LogicalTag::Text:
            return "text";
        case LogicalTag::Blob:
            return "blob";
        case LogicalTag::Change:
            return scalar_.name() + "change";
        case LogicalTag::Range:
            return scalar_.name() + "range";
        case LogicalTag::MultiRange:
            return scalar_.name() + "multirange";
        case LogicalTag::Array:
            return element().display() + "[]";
        case LogicalTag::Geometry:
            return "geometry";
        case LogicalTag::Geography:
            return "geography";
        case LogicalTag::Geometric:
            return std::string(geo_name(geo_));
        case LogicalTag::Geographic:
            return "g" + std::string(geo_name(geo_));
    }
    return "?";
}

namespace {

PhysicalType scalar_physical(const ScalarType& s, bool pair) {
    switch (s.kind) {
        case ScalarKind::Bool:
            if (pair) {
                fatal("no pair of bool");
            }
            return PhysicalType::boolean();
        case ScalarKind::Int:
            return PhysicalType::make(pair ? PhysicalKind::IntPair : PhysicalKind::Int, s.width);
        case ScalarKind::UInt:
            return PhysicalType::make(pair ? PhysicalKind::UIntPair : PhysicalKind::UInt, s.width);
        case ScalarKind::Float:
            return PhysicalType::make(pair ? PhysicalKind::FloatPair : PhysicalKind::Float,
                                      s.width);
        case ScalarKind::Epoch:
            if (s.is_float) {
                return PhysicalType::make(pair ? PhysicalKind::FloatPair : PhysicalKind::Float,
                                          s.width);
            }
            return PhysicalType::make(pair ? PhysicalKind::UIntPair : PhysicalKind::UInt, s.width);
        case ScalarKind::TimePoint:
            if (pair) {
                fatal("no physical type for a range over tp");
            }
            return PhysicalType::make(PhysicalKind::Float, s.width);
    }
    fatal("invalid scalar kind");
}

}  // namespace

PhysicalType LogicalType::physical() const {
    switch (tag_) {
        case LogicalTag::Scalar:
            return scalar_physical(scalar_, false);
        case LogicalTag::Change:
        case LogicalTag::Range:
            return scalar_physical(scalar_, true);
        case LogicalTag::Geometric:
        case LogicalTag::Geographic:
            if (geo_ == GeoKind::Point) {
                return PhysicalType::make(PhysicalKind::FloatPair, 64);
            }
            return PhysicalType::varlen();
        default:
            return PhysicalType::varlen();
    }
}

bool LogicalType::is_varlen() const {
    return tag_ != LogicalTag::Scalar && tag_ != LogicalTag::Change && tag_ != LogicalTag::Range;
}

bool operator==(const LogicalType& a, const LogicalType& b) {
    if (a.tag_ != b.tag_) {
        return false;
    }
    switch (a.tag_) {
        case LogicalTag::Scalar:
        case LogicalTag::Change:
        case LogicalTag::Range:
        case LogicalTag::MultiRange:
            return a.scalar_ == b.scalar_;
        case LogicalTag::Array:
            return a.element() == b.element();
        case LogicalTag::Geometric:
        case LogicalTag::Geographic:
            return a.geo_ == b.geo_;
        default:
            return true;
    }
}

Result<LogicalType> from_type_id(std::uint32_t id) {
    // Ids 1..10, 12..21 and 42..51: signed before unsigned per width, then f32, f64.
    constexpr ScalarType kNumeric[] = {
        ScalarType::sint(8),      ScalarType::uint(8),  ScalarType::sint(16),
        ScalarType::uint(16),     ScalarType::sint(32), ScalarType::uint(32),
        ScalarType::sint(64),     ScalarType::uint(64), ScalarType::floating(32),
        ScalarType::floating(64),
    };
    if (id == 0) {
        return LogicalType::scalar(ScalarType::boolean());
    }
    if (id >= 1 && id <= 10) {
        return LogicalType::scalar(kNumeric[id - 1]);
    }
    if (id >= 12 && id <= 21) {
        return LogicalType::range(kNumeric[id - 12]);
    }
    if (id >= 42 && id <= 51) {
        return LogicalType::change(LogicalType::scalar(kNumeric[id - 42]));
    }
    if (id >= 81 && id <= 86) {
        return LogicalType::geometric(static_cast<GeoKind>(id - 81));
    }
    if (id >= 91 && id <= 96) {
        return LogicalType::geographic(static_cast<GeoKind>(id - 91));
    }
    switch (id) {
        case 30:
            return LogicalType::scalar(ScalarType::ts());
        case 31:
            return LogicalType::scalar(ScalarType::tp());
        case 32:
            return LogicalType::range(ScalarType::ts());
        case 34:
            return LogicalType::scalar(ScalarType::epoch());
        case 35:
            return LogicalType::range(ScalarType::epoch());
        case 100:
            return LogicalType::text();
        case 101:
            return LogicalType::blob();
        default:
            break;
    }
    // 11 would be a range over bool, which no column can have: rejected as unknown.
    return ErrorReport::make(ProtocolError::unknown_type_id(id));
}

}  // namespace vorn::proto
