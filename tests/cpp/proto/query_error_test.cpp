#include <gtest/gtest.h>

#include "param_name.hpp"

#include "proto/query_error.hpp"

namespace vorn::proto {
namespace {

struct CodeCase {
    std::uint32_t code;
    std::string text;
    QueryErrorCategory category;
    int kind;
    std::string display;
    std::string debug;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << "code " << c.code;
}

class CodeToError : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeToError, MapsCodeToKindDisplayAndDebug) {
    const CodeCase& c = GetParam();
    const QueryError error = code_to_error(c.code, c.text);
    EXPECT_EQ(error.category(), c.category);
    EXPECT_EQ(error.kind_index(), c.kind);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.debug(), c.debug);
}

using C = QueryErrorCategory;

// Every code of the table, with a text "T" that only some kinds keep.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeToError,
    ::testing::Values(
        CodeCase{102, "T", C::Client, 0, "Client error: Query too long", "Client(QueryTooLong)"},
        CodeCase{100, "T", C::Client, 1, "Client error: Session ended (gracefully or not)",
                 "Client(SessionEnded)"},
        CodeCase{101, "T", C::Client, 2, "Client error: Request aborted", "Client(RequestAborted)"},
        CodeCase{1000, "T", C::Compile, 0, "Compilation error: Planner error: T",
                 "Compile(PlannerError(\"T\"))"},
        CodeCase{1000, "", C::Compile, 0,
                 "Compilation error: Planner error: ", "Compile(PlannerError(\"\"))"},
        CodeCase{1001, "T", C::Compile, 1, "Compilation error: Unknown user",
                 "Compile(UnknownUser)"},
        CodeCase{1, "T", C::Runtime, 0, "Runtime error: Canceled", "Runtime(Canceled)"},
        CodeCase{3000, "T", C::Runtime, 1, "Runtime error: T", "Runtime(InvalidArgs(\"T\"))"},
        CodeCase{3001, "T", C::Runtime, 2, "Runtime error: T", "Runtime(ResultOutOfRange(\"T\"))"},
        CodeCase{2000, "T", C::Runtime, 3, "Runtime error: GUID not valid or already in use",
                 "Runtime(InvalidGuid)"},
        CodeCase{2001, "T", C::Runtime, 4, "Runtime error: Memory quota exceeded",
                 "Runtime(MemQuotaExceeded)"},
        CodeCase{2002, "T", C::Runtime, 5, "Runtime error: Temporary buffer overflow",
                 "Runtime(MemTempExceeded)"},
        CodeCase{2100, "T", C::External, 0, "External error: ORLO server connection failed",
                 "External(OrloConnectionFailed)"},
        CodeCase{2101, "T", C::External, 1,
                 "External error: Query function in ORLO has not been linked correctly",
                 "External(OrloQueryLinkingFailed)"},
        CodeCase{2102, "T", C::External, 2, "External error: No ORLO database present",
                 "External(OrloNoDatabase)"},
        CodeCase{2103, "T", C::External, 3, "External error: Unknown ORLO table: T",
                 "External(OrloUnknownTable(\"T\"))"},
        CodeCase{2200, "T", C::External, 4, "External error: MySQL execute error: T",
                 "External(MyExecuteFailed(\"T\"))"},
        CodeCase{2201, "T", C::External, 5, "External error: MySQL fetch error: T",
                 "External(MyFetchFailed(\"T\"))"},
        CodeCase{2210, "T", C::External, 6, "External error: Postgres execute error: T",
                 "External(PgExecuteFailed(\"T\"))"},
        CodeCase{2211, "T", C::External, 7, "External error: Postgres fetch error: T",
                 "External(PgFetchFailed(\"T\"))"},
        CodeCase{2220, "T", C::External, 8, "External error: Sqlite execute error: T",
                 "External(SqliteExecuteFailed(\"T\"))"},
        CodeCase{2221, "T", C::External, 9, "External error: Sqlite fetch error: T",
                 "External(SqliteFetchFailed(\"T\"))"},
        CodeCase{2230, "T", C::External, 10, "External error: ODBC execute error: T",
                 "External(OdbcExecuteFailed(\"T\"))"},
        CodeCase{2231, "T", C::External, 11, "External error: ODBC fetch error: T",
                 "External(OdbcFetchFailed(\"T\"))"},
        CodeCase{2300, "T", C::External, 12, "External error: Map query execute error: T",
                 "External(MapExecError(\"T\"))"},
        CodeCase{2, "T", C::Internal, 0, "Internal error: Internal error during query procesing: T",
                 "Internal(InternalError(\"T\"))"},
        CodeCase{4242, "T", C::Unknown, 0, "Unknown error: 4242 (T)", "Unknown(4242, \"T\")"},
        CodeCase{4294967295u, "T", C::Unknown, 0, "Unknown error: -1 (T)", "Unknown(-1, \"T\")"},
        CodeCase{3, "say \"hi\"", C::Unknown, 0, "Unknown error: 3 (say \"hi\")",
                 "Unknown(3, \"say \\\"hi\\\"\")"}),
    [](const auto& c) { return vorn::test::identifier(c.param.debug); });

TEST(QueryError, KindsWithoutTextDropIt) {
    EXPECT_EQ(code_to_error(1001, "secret").text(), "");
    EXPECT_FALSE(code_to_error(1001, "secret").carries_text());
    EXPECT_EQ(code_to_error(1000, "kept").text(), "kept");
}

TEST(QueryError, ClientErrorsMadeByTheSessionMatchTheirCodes) {
    EXPECT_EQ(QueryError::client(ClientErrorKind::SessionEnded), code_to_error(100, ""));
    EXPECT_EQ(QueryError::client(ClientErrorKind::RequestAborted), code_to_error(101, "x"));
    EXPECT_EQ(QueryError::runtime(RuntimeErrorKind::Canceled), code_to_error(1, ""));
    EXPECT_EQ(QueryError::client(ClientErrorKind::SessionEnded).display(),
              "Client error: Session ended (gracefully or not)");
}

}  // namespace
}  // namespace vorn::proto
