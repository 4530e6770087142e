// The open-addressing map of the pending table and the GUID index: scripts
// of inserts and removes checked against std::map after every step, with
// keys chosen to collide, wrap around the end of the array and cross the
// growth boundary; and the array staying small while keys run far ahead.
#include "session/core/linear_probe_map.hpp"

#include "param_name.hpp"
#include "proto/tag.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

using proto::make_tag;
using proto::Tag;

constexpr std::uint64_t kMin = LinearProbeMap<Tag, int>::kMinCapacity;
constexpr std::uint64_t kKept = LinearProbeMap<Tag, int>::kKeptCapacity;

struct Op {
    bool insert;  // else remove
    Tag key;
};

Op ins(Tag key) {
    return {true, key};
}
Op rem(Tag key) {
    return {false, key};
}

struct ScriptCase {
    std::string label;
    std::vector<Op> ops;
};

// Long enough to live on the heap, so that a value lost or moved twice shows.
std::string value_for(std::size_t step) {
    return "value written at step " + std::to_string(step) + " of the script";
}

std::string key_text(Tag key) {
    return std::to_string(proto::tag_high(key)) + ":" + std::to_string(proto::tag_low(key));
}

class LinearProbeMapScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(LinearProbeMapScript, AgreesWithAnOrderedMapAfterEveryStep) {
    LinearProbeMap<Tag, std::string> map;
    std::map<Tag, std::string> model;
    std::set<Tag> seen;
    const auto& ops = GetParam().ops;
    // A long script checks every key after a step that rehashed and every 64
    // steps, a short one after each step: a misplaced entry stays misplaced
    // until the next check, and checking all keys after each of thousands of
    // steps took over a minute under TSan on a loaded machine.
    std::size_t last_capacity = map.capacity();
    for (std::size_t step = 0; step < ops.size(); ++step) {
        const Op& op = ops[step];
        seen.insert(op.key);
        if (op.insert) {
            EXPECT_EQ(map.insert_or_assign(op.key, value_for(step)), value_for(step));
            model.insert_or_assign(op.key, value_for(step));
        } else {
            const auto removed = map.remove(op.key);
            const auto expected = model.find(op.key);
            if (expected == model.end()) {
                EXPECT_FALSE(removed) << "step " << step;
            } else {
                ASSERT_TRUE(removed) << "step " << step << " key " << key_text(op.key);
                EXPECT_EQ(*removed, expected->second);
                model.erase(expected);
            }
        }
        ASSERT_EQ(map.size(), model.size()) << "step " << step;
        EXPECT_LE(map.size() * 4, map.capacity() * 3);
        const bool rehashed = map.capacity() != last_capacity;
        last_capacity = map.capacity();
        if (ops.size() > 256 && !rehashed && step % 64 != 0 && step + 1 != ops.size()) {
            const std::string* found = map.find(op.key);
            EXPECT_EQ(found != nullptr, model.contains(op.key)) << "step " << step;
            continue;
        }
        for (const Tag key : seen) {
            const std::string* found = map.find(key);
            const auto expected = model.find(key);
            if (expected == model.end()) {
                EXPECT_EQ(found, nullptr) << "step " << step << " key " << key_text(key);
            } else {
                ASSERT_NE(found, nullptr) << "step " << step << " key " << key_text(key);
                EXPECT_EQ(*found, expected->second);
            }
        }
    }
    std::map<Tag, std::string> visited;
    map.for_each([&](Tag key, std::string& value) { visited.emplace(key, value); });
    EXPECT_EQ(visited, model);
}

std::vector<Op> run_of(std::uint64_t first, std::uint64_t last, bool insert) {
    std::vector<Op> ops;
    for (std::uint64_t key = first; key <= last; ++key) ops.push_back({insert, key});
    return ops;
}

std::vector<Op> joined(std::initializer_list<std::vector<Op>> parts) {
    std::vector<Op> ops;
    for (const auto& part : parts) ops.insert(ops.end(), part.begin(), part.end());
    return ops;
}

// A few dozen keys, many sharing their low bits, inserted and removed at
// random: long shared runs, and the array growing on the way.
std::vector<Op> random_ops() {
    std::mt19937_64 random(9);
    std::vector<Op> ops;
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t key = (random() % 24) * kMin * (random() % 2 ? 1 : 16) + random() % 3;
        ops.push_back({random() % 5 < (i < 1500 ? 3u : 2u), key});
    }
    return ops;
}

std::vector<ScriptCase> script_cases() {
    const Tag k = kMin;
    return {
        {"InsertAndRemoveInOrder", joined({run_of(1, 5, true), run_of(1, 5, false)})},
        {"RemoveOutOfOrder",
         joined({run_of(1, 6, true), {rem(4), rem(1), rem(6), rem(2), rem(5), rem(3)}})},
        {"RemoveAbsentAndTwice", {ins(1), rem(2), rem(1), rem(1), rem(9)}},
        {"InsertAgainReplaces", {ins(2), ins(2), ins(2 + k), ins(2), rem(2), rem(2), rem(2 + k)}},
        // Homes k-2 and k-1: the run wraps to slots 0..3 before the array grows.
        {"GrowAcrossTheEndOfTheArray",
         joined({{ins(k - 2), ins(k - 1), ins(2 * k - 2), ins(2 * k - 1), ins(3 * k - 2),
                  ins(3 * k - 1), ins(4 * k - 2), ins(4 * k - 1), ins(5 * k - 2)},
                 {rem(2 * k - 1), rem(k - 2), rem(5 * k - 2), rem(3 * k - 2), rem(k - 1)}})},
        // k-1 at home, 2k-1 and 3k-1 wrapped to slots 0 and 1: removing k-1
        // shifts both back across the end.
        {"RemovalShiftsWrappedEntriesBack",
         {ins(k - 1), ins(2 * k - 1), ins(3 * k - 1), rem(k - 1), rem(3 * k - 1), ins(k - 1)}},
        // 5+k, two slots from home at 7, would be further from home than 6
        // is at 6: it takes slot 6 and pushes 6 on; removing 5 moves both back.
        {"InsertDisplacesAnEntryNearerItsHome",
         {ins(5), ins(6), ins(5 + k), rem(5), ins(5), rem(6)}},
        // 1 at home, 1+k at 2, then 2 displaced to 3 by it: removing 1+k
        // moves 2 home.
        {"RemovalMovesAnEntryToItsHome", {ins(1), ins(1 + k), ins(2), rem(1 + k), rem(2)}},
        {"KeysSharingTheirLowBits",
         {ins(3), ins(3 + k), ins(3 + 2 * k), ins(3 + 4 * k), ins(3 + 8 * k), rem(3 + k), rem(3),
          ins(3 + k), rem(3 + 8 * k), rem(3 + 2 * k), ins(4)}},
        {"TagsDifferingOnlyInTheHighHalf",
         {ins(make_tag(5)), ins(make_tag(5, 1)), ins(make_tag(5, 1ULL << 63)),
          ins(make_tag(5, ~0ULL)), rem(make_tag(5, 1)), rem(make_tag(5)), ins(make_tag(5, 1)),
          rem(make_tag(5, ~0ULL))}},
        {"GrowThenShrinkToEmpty",
         joined({run_of(1, 2 * kKept, true), run_of(1, 2 * kKept, false)})},
        {"ShrinkWithEntriesLeft",
         joined({run_of(1, 2 * kKept, true), run_of(1, 2 * kKept - 5, false)})},
        {"Random", random_ops()},
    };
}

INSTANTIATE_TEST_SUITE_P(Scripts, LinearProbeMapScript, ::testing::ValuesIn(script_cases()),
                         test::LabelName{});

// A peer that never answers one early request while later ones come and go:
// the array keeps the size of what is pending, not of the span of the tags.
TEST(LinearProbeMap, AnOldEntryKeepsTheArraySmallWhileAMillionLaterOnesPass) {
    LinearProbeMap<Tag, std::uint64_t> map;
    map.insert_or_assign(1, 1);
    constexpr std::uint64_t kInFlight = 64;
    std::size_t most = 0;
    for (std::uint64_t tag = 2; tag <= 1'000'001; ++tag) {
        map.insert_or_assign(tag, tag);
        if (tag > kInFlight + 1) {
            ASSERT_EQ(map.remove(tag - kInFlight), tag - kInFlight);
        }
        most = std::max(most, map.capacity());
    }
    EXPECT_LE(most, 2 * kInFlight);
    EXPECT_NE(map.find(1), nullptr);

    // A burst drained down to the old entry gives its room back.
    for (std::uint64_t tag = 2'000'000; tag < 2'010'000; ++tag) map.insert_or_assign(tag, tag);
    for (std::uint64_t tag = 1'000'001 - kInFlight + 1; tag <= 1'000'001; ++tag) map.remove(tag);
    for (std::uint64_t tag = 2'000'000; tag < 2'010'000; ++tag) map.remove(tag);
    EXPECT_EQ(map.size(), 1U);
    EXPECT_EQ(map.capacity(), kKept);
    EXPECT_EQ(map.remove(1), std::optional<std::uint64_t>(1));
}

TEST(LinearProbeMap, MovingLeavesTheSourceEmptyAndUsable) {
    LinearProbeMap<std::uint64_t, std::string> source;
    for (std::uint64_t key = 0; key < 20; ++key) source.insert_or_assign(key, value_for(key));
    LinearProbeMap<std::uint64_t, std::string> target(std::move(source));
    EXPECT_EQ(target.size(), 20U);
    EXPECT_EQ(*target.find(19), value_for(19));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.find(19), nullptr);
    source.insert_or_assign(19, "again");
    EXPECT_EQ(*source.find(19), "again");

    target = std::move(source);
    EXPECT_EQ(target.size(), 1U);
    EXPECT_TRUE(source.empty());
    target.clear();
    EXPECT_EQ(target.find(19), nullptr);
    EXPECT_EQ(target.capacity(), 0U);
}

}  // namespace
}  // namespace vorn::session
