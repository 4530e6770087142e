// The one quoted-string form that every text form uses.
#include <gtest/gtest.h>

#include "param_name.hpp"
#include "proto/debug_text.hpp"
#include "proto/metadata.hpp"
#include "proto/printable.hpp"
#include "proto/query_error.hpp"

namespace vorn::proto {
namespace {

struct QuoteCase {
    std::string label;
    std::string text;
    std::string quoted;
};

class DebugQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuote, EscapesWhatIsNotPrintable) {
    EXPECT_EQ(debug_quote(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DebugQuote,
    ::testing::Values(
        QuoteCase{"empty", "", R"("")"}, QuoteCase{"plain", "a b", R"("a b")"},
        QuoteCase{"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        QuoteCase{"named_escapes", std::string("t\tr\rn\n0\0", 8), R"("t\tr\rn\n0\0")"},
        QuoteCase{"c0_and_del", "\x07\x1b\x7f", R"("\u{7}\u{1b}\u{7f}")"},
        // C1 controls, U+0085 NEXT LINE among them
        QuoteCase{"c1_controls", "a\xC2\x80\xC2\x85\xC2\x9F", R"("a\u{80}\u{85}\u{9f}")"},
        QuoteCase{"line_and_paragraph_separators",
                  "a\xE2\x80\xA8"
                  "b\xE2\x80\xA9",
                  R"("a\u{2028}b\u{2029}")"},
        QuoteCase{"soft_hyphen_and_nbsp", "\xC2\xAD\xC2\xA0", R"("\u{ad}\u{a0}")"},
        QuoteCase{"zero_width_and_bom", "\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},
        QuoteCase{"private_use_and_unassigned", "\xEE\x80\x80\xCD\xB8", R"("\u{e000}\u{378}")"},
        QuoteCase{"printable_beyond_ascii", "caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80",
                  "\"caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80\""},
        QuoteCase{"last_code_point", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
        // Not UTF-8 (texts always are, but no byte may pass raw): U+FFFD each.
        QuoteCase{"bad_bytes", "a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuoteCase{"surrogate_and_overlong", "\xED\xA0\x80\xC0\xAF",
                  "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    vorn::test::LabelName());

TEST(Printable, RangeEdges) {
    EXPECT_TRUE(is_printable(U' '));
    EXPECT_TRUE(is_printable(U'~'));
    EXPECT_FALSE(is_printable(0x9F));
    EXPECT_TRUE(is_printable(0xA1));
    EXPECT_FALSE(is_printable(0x3000));  // ideographic space
    EXPECT_TRUE(is_printable(0xFFFD));
    EXPECT_FALSE(is_printable(0x110000));
}

// The text forms built on it.
TEST(DebugQuote, MetadataValuesAndKeys) {
    Metadata meta;
    meta.insert("k\xE2\x80\xA8", MetaValue::str("a\xC2\x85"
                                                "b"));
    EXPECT_EQ(meta.debug(), R"(Metadata({"k\u{2028}": Str("a\u{85}b")}))");
}

TEST(DebugQuote, ErrorTexts) {
    EXPECT_EQ(QueryError::internal("x\xC2\x85y").debug(), R"(Internal(InternalError("x\u{85}y")))");
    EXPECT_EQ(QueryError::unknown(-1, "\xE2\x80\xA9").debug(), R"(Unknown(-1, "\u{2029}"))");
}

}  // namespace
}  // namespace vorn::proto
