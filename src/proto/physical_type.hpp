// How one value is laid out in a row.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::proto {

enum class PhysicalKind : std::uint8_t {
    Bool,
    VarLen,
    Int,
    UInt,
    Float,
    IntPair,
    UIntPair,
    FloatPair
};

class PhysicalType {
  public:
    static PhysicalType boolean() { return {PhysicalKind::Bool, 0}; }
    static PhysicalType varlen() { return {PhysicalKind::VarLen, 0}; }
    // Width in bits; Int/UInt (and pairs) take 8..64, Float (and pairs) 32 or
    // 64. Other widths are a broken invariant.
    static PhysicalType make(PhysicalKind kind, std::uint8_t width);

    PhysicalKind kind() const { return kind_; }
    std::uint8_t width() const { return width_; }
    // Bytes in the row: Bool 1, VarLen 8, numbers width/8, pairs twice that.
    std::uint8_t size() const;
    bool is_pair() const;
    // Int(32), FloatPair(64), Bool, VarLen
    std::string debug() const;

    friend bool operator==(const PhysicalType&, const PhysicalType&) = default;

  private:
    PhysicalType(PhysicalKind kind, std::uint8_t width) : kind_(kind), width_(width) {}

    PhysicalKind kind_;
    std::uint8_t width_;
};

}  // namespace vorn::proto
