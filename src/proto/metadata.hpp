// Result metadata: an ordered map from keys to values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::proto {

class Metadata;

// Int, Uint, Float, Str or Obj (a nested map).
class MetaValue {
  public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string,
                               std::shared_ptr<const Metadata>>;

    static MetaValue integer(std::int64_t v) { return MetaValue(std::in_place_index<0>, v); }
    static MetaValue uint(std::uint64_t v) { return MetaValue(std::in_place_index<1>, v); }
    static MetaValue floating(double v) { return MetaValue(std::in_place_index<2>, v); }
    static MetaValue str(std::string v) { return MetaValue(std::in_place_index<3>, std::move(v)); }
    static MetaValue obj(Metadata v);

    const Value& value() const { return value_; }
    // Int(n), Uint(n), Float(x), Str("t"), Obj({...})
    std::string debug() const;

  private:
    // Built in place: moving a whole variant trips GCC 12's uninitialized-use
    // analysis under the sanitizers.
    template <std::size_t I, class A>
    MetaValue(std::in_place_index_t<I> index, A&& a) : value_(index, std::forward<A>(a)) {}
    Value value_;
};

class Metadata {
  public:
    using Entry = std::pair<std::string, MetaValue>;

    // Inserts or replaces; entries stay ordered by the keys' bytes.
    void insert(std::string key, MetaValue value);
    const MetaValue* find(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

    // Metadata({"exec_time": Uint(5), "guid": Str("...")})
    std::string debug() const;
    // {"k": v, ...}: the map part alone, as nested objects show it.
    std::string debug_map() const;

  private:
    std::vector<Entry> entries_;
};

}  // namespace vorn::proto
