#include "proto/physical_type.hpp"

#include <fmt/format.h>

#include "proto/fatal.hpp"

namespace vorn::proto {

PhysicalType PhysicalType::make(PhysicalKind kind, std::uint8_t width) {
    const bool power_of_two = width != 0 && (width & (width - 1)) == 0;
    switch (kind) {
        case PhysicalKind::Bool:
        case PhysicalKind::VarLen:
            return {kind, 0};
        case PhysicalKind::Int:
        case PhysicalKind::UInt:
        case PhysicalKind::IntPair:
        case PhysicalKind::UIntPair:
            if (!power_of_two || width < 8 || width > 64) {
                fatal("invalid integer width");
            }
            return {kind, width};
        case PhysicalKind::Float:
        case PhysicalKind::FloatPair:
            if (width != 32 && width != 64) {
                fatal("invalid float width");
            }
            return {kind, width};
    }
    fatal("invalid physical kind");
}

std::uint8_t PhysicalType::size() const {
    switch (kind_) {
        case PhysicalKind::Bool:
            return 1;
        case PhysicalKind::VarLen:
            return 8;
        case PhysicalKind::Int:
        case PhysicalKind::UInt:
        case PhysicalKind::Float:
            return static_cast<std::uint8_t>(width_ / 8);
        case PhysicalKind::IntPair:
        case PhysicalKind::UIntPair:
        case PhysicalKind::FloatPair:
            return static_cast<std::uint8_t>(width_ / 4);
    }
    return 0;
}

bool PhysicalType::is_pair() const {
    return kind_ == PhysicalKind::IntPair || kind_ == PhysicalKind::UIntPair ||
           kind_ == PhysicalKind::FloatPair;
}

std::string PhysicalType::debug() const {
    switch (kind_) {
        case PhysicalKind::Bool:
            return "Bool";
        case PhysicalKind::VarLen:
            return "VarLen";
        case PhysicalKind::Int:
            return fmt::format("Int({})", width_);
        case PhysicalKind::UInt:
            return fmt::format("UInt({})", width_);
        case PhysicalKind::Float:
            return fmt::format("Float({})", width_);
        case PhysicalKind::IntPair:
            return fmt::format("IntPair({})", width_);
        case PhysicalKind::UIntPair:
            return fmt::format("UIntPair({})", width_);
        case PhysicalKind::FloatPair:
            return fmt::format("FloatPair({})", width_);
    }
    return "?";
}

}  // namespace vorn::proto
