#include "proto/metadata.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "proto/debug_text.hpp"

namespace vorn::proto {

MetaValue MetaValue::obj(Metadata v) {
    return MetaValue(std::in_place_index<4>, std::make_shared<const Metadata>(std::move(v)));
}

namespace {

// Floats print like the shortest round-trip form, with ".0" for whole numbers.
std::string float_text(double v) {
    std::string text = fmt::format("{}", v);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string MetaValue::debug() const {
    switch (value_.index()) {
        case 0:
            return fmt::format("Int({})", std::get<0>(value_));
        case 1:
            return fmt::format("Uint({})", std::get<1>(value_));
        case 2:
            return fmt::format("Float({})", float_text(std::get<2>(value_)));
        case 3:
            return fmt::format("Str({})", debug_quote(std::get<3>(value_)));
        default:
            return fmt::format("Obj({})", std::get<4>(value_)->debug_map());
    }
}

void Metadata::insert(std::string key, MetaValue value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    entries_.insert(it, Entry{std::move(key), std::move(value)});
}

const MetaValue* Metadata::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

std::string Metadata::debug_map() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : entries_) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += debug_quote(key);
        out += ": ";
        out += value.debug();
    }
    out += "}";
    return out;
}

std::string Metadata::debug() const {
    return "Metadata(" + debug_map() + ")";
}

}  // namespace vorn::proto
