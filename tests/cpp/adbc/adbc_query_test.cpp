// Connecting, running queries and reading their streams through the driver
// table, against a scripted peer.
#include <atomic>
#include <cerrno>
#include <chrono>

#include "adbc_harness.hpp"
#include "arrow/arrow_test_support.hpp"
#include "frame_builders.hpp"
#include "param_name.hpp"
#include "scaled_bound.hpp"
#include "type_ids.hpp"

namespace vorn::adbc::testing {
namespace {

using namespace std::chrono_literals;
using proto::Opcode;
using proto::testing::Bytes;
using proto::testing::ColumnDef;
using proto::testing::error_part;
using proto::testing::PartDef;
using proto::testing::result_frame;
using proto::testing::rows_part;
using proto::testing::Writer;
namespace ids = proto::testing::type_ids;

Bytes i32_row(std::uint32_t v) {
    Writer w;
    w.u32(v);
    return w.take();
}

// A row of one nullable i32 column: the value, then the null bitmap's padded byte.
Bytes nullable_i32_row(std::uint32_t v) {
    Writer w;
    w.u32(v).u32(0);
    return w.take();
}

// Answers the next query with `parts`; returns the query's text.
std::string answer(PeerConnection& conn, const std::vector<PartDef>& parts) {
    auto query = conn.expect(Opcode::Query);
    EXPECT_TRUE(query);
    if (!query) return {};
    EXPECT_TRUE(conn.send(result_frame(query->tag, parts)));
    return query->strings().at(0);
}

// The first child's name and "vorn.type" of a schema, and its length.
std::string metadata_value(const char* metadata) {
    if (metadata == nullptr) return {};
    std::int32_t pairs = 0, key_len = 0, value_len = 0;
    std::memcpy(&pairs, metadata, 4);
    std::memcpy(&key_len, metadata + 4, 4);
    std::memcpy(&value_len, metadata + 8 + key_len, 4);
    return std::string(metadata + 12 + key_len, static_cast<std::size_t>(value_len));
}

TEST_F(AdbcTest, NoReachableHostIsIo08001) {
    const std::string dead = session::testing::refused_address();
    EXPECT_EQ(connect_to(dead), ADBC_STATUS_IO);
    EXPECT_EQ(error.sqlstate(), "08001");
    EXPECT_NE(error.message().find(dead), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find(kPassword), std::string::npos);
}

TEST_F(AdbcTest, RefusedCredentialsAreUnauthenticated28000) {
    std::thread refuse([&] {
        auto conn = peer.accept();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->send(proto::testing::auth_challenge_frame(5)));
        ASSERT_TRUE(conn->expect(Opcode::Auth));
        ASSERT_TRUE(conn->send(proto::testing::error_frame(5)));
    });
    EXPECT_EQ(connect_to(peer.address()), ADBC_STATUS_UNAUTHENTICATED);
    refuse.join();
    EXPECT_EQ(error.sqlstate(), "28000");
    EXPECT_NE(error.message().find("acme:ann"), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find(kPassword), std::string::npos);
}

class GetInfo : public AdbcTest, public ::testing::WithParamInterface<int> {};

TEST_P(GetInfo, AnswersTheCodesItKnowsWithTheVersionLoaded) {
    // The table of the version under test, as a manager of that version loads it.
    ASSERT_EQ(driver.release(&driver, &error.raw), ADBC_STATUS_OK);
    ASSERT_EQ(entry_point()(GetParam(), &driver, &error.raw), ADBC_STATUS_OK);
    PeerThread play(peer, [](PeerConnection&) {});
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    const std::uint32_t codes[] = {ADBC_INFO_DRIVER_ADBC_VERSION, 9999, ADBC_INFO_VENDOR_NAME};
    Stream stream;
    ASSERT_EQ(driver.ConnectionGetInfo(&connection, codes, 3, &stream.raw, &error.raw),
              ADBC_STATUS_OK);
    Schema schema;
    ASSERT_EQ(stream.raw.get_schema(&stream.raw, &schema.raw), 0);
    ASSERT_EQ(schema.raw.n_children, 2);
    EXPECT_STREQ(schema.raw.children[0]->name, "info_name");
    EXPECT_STREQ(schema.raw.children[1]->format, "+ud:0,1,2,3,4,5");
    Array batch;
    ASSERT_EQ(stream.raw.get_next(&stream.raw, &batch.raw), 0);
    ASSERT_EQ(batch.raw.length, 2);  // 9999 is left out
    const auto* names = static_cast<const std::uint32_t*>(batch.raw.children[0]->buffers[1]);
    EXPECT_EQ(names[0], std::uint32_t{ADBC_INFO_DRIVER_ADBC_VERSION});
    EXPECT_EQ(names[1], std::uint32_t{ADBC_INFO_VENDOR_NAME});
    const ArrowArray* values = batch.raw.children[1];
    const auto* type_ids = static_cast<const std::int8_t*>(values->buffers[0]);
    EXPECT_EQ(type_ids[0], 2);
    EXPECT_EQ(type_ids[1], 0);
    EXPECT_EQ(static_cast<const std::int64_t*>(values->children[2]->buffers[1])[0], GetParam());
    const auto* text = static_cast<const char*>(values->children[0]->buffers[2]);
    EXPECT_EQ(std::string(text, 4), "VORN");
    Array end;
    ASSERT_EQ(stream.raw.get_next(&stream.raw, &end.raw), 0);
    EXPECT_EQ(end.raw.release, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Adbc, GetInfo, ::testing::Values(ADBC_VERSION_1_1_0, ADBC_VERSION_1_0_0),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                             return param_info.param == ADBC_VERSION_1_1_0 ? std::string("v1_1_0")
                                                                           : std::string("v1_0_0");
                         });

TEST_F(AdbcTest, AStreamOutlivesItsStatementAndConnection) {
    PeerThread play(peer, [](PeerConnection& conn) {
        answer(conn, {rows_part({{"n", ids::kI32}}, {i32_row(1), i32_row(2)}),
                      rows_part({}, {}),  // a statement without rows is left out
                      rows_part({{"n", ids::kI32, true}}, {nullable_i32_row(3)})});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    Stream stream;
    ASSERT_EQ(execute("SELECT n FROM t; DELETE FROM u; SELECT n FROM v", &stream.raw),
              ADBC_STATUS_OK)
        << error.message();
    ASSERT_EQ(driver.StatementRelease(&statement, &error.raw), ADBC_STATUS_OK);
    ASSERT_EQ(driver.ConnectionRelease(&connection, &error.raw), ADBC_STATUS_OK);
    Schema schema;
    ASSERT_EQ(stream.raw.get_schema(&stream.raw, &schema.raw), 0);
    ASSERT_EQ(schema.raw.n_children, 1);
    EXPECT_STREQ(schema.raw.children[0]->name, "n");
    EXPECT_STREQ(schema.raw.children[0]->format, "i");
    EXPECT_EQ(metadata_value(schema.raw.children[0]->metadata), "i32");
    // Nullable in the second part, so nullable in the stream.
    EXPECT_EQ(schema.raw.children[0]->flags & ARROW_FLAG_NULLABLE, ARROW_FLAG_NULLABLE);
    std::vector<std::int64_t> lengths;
    for (int i = 0; i < 4; ++i) {
        Array batch;
        ASSERT_EQ(stream.raw.get_next(&stream.raw, &batch.raw), 0)
            << stream.raw.get_last_error(&stream.raw);
        if (batch.raw.release == nullptr) break;
        lengths.push_back(batch.raw.length);
    }
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{2, 1}));
}

TEST_F(AdbcTest, OnlyStatementsWithoutRowsGiveAnEmptyStream) {
    PeerThread play(peer, [](PeerConnection& conn) {
        answer(conn, {rows_part({}, {}), rows_part({}, {})});
        answer(conn, {rows_part({{"n", ids::kI32}}, {i32_row(1)})});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    // The connection keeps what it needs of its database.
    ASSERT_EQ(driver.DatabaseRelease(&database, &error.raw), ADBC_STATUS_OK);
    {
        Stream stream;
        ASSERT_EQ(execute("DELETE FROM u; DELETE FROM v", &stream.raw), ADBC_STATUS_OK);
        Schema schema;
        ASSERT_EQ(stream.raw.get_schema(&stream.raw, &schema.raw), 0);
        EXPECT_EQ(schema.raw.n_children, 0);
        Array end;
        ASSERT_EQ(stream.raw.get_next(&stream.raw, &end.raw), 0);
        EXPECT_EQ(end.raw.release, nullptr);
    }
    // Without a stream to fill, the query runs and its result is dropped.
    EXPECT_EQ(execute("SELECT 1", nullptr), ADBC_STATUS_OK) << error.message();
}

TEST_F(AdbcTest, PartsThatDisagreeFailTheQueryNamingBoth) {
    PeerThread play(peer, [](PeerConnection& conn) {
        answer(conn, {rows_part({}, {}), rows_part({{"n", ids::kI32}}, {i32_row(1)}),
                      rows_part({{"n", ids::kI64}}, {Bytes(8)})});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    Stream stream;
    EXPECT_EQ(execute("DELETE FROM u; SELECT 1; SELECT 2", &stream.raw),
              ADBC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(error.sqlstate(), "0A000");
    EXPECT_NE(error.message().find("parts 2 and 3"), std::string::npos) << error.message();
    EXPECT_EQ(stream.raw.release, nullptr);
}

struct KindCase {
    const char* label;
    std::uint32_t code;
    AdbcStatusCode status;
    const char* sqlstate;
    std::vector<std::pair<std::string, std::string>> details;  // without the GUID
};

class QueryErrorKinds : public AdbcTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(QueryErrorKinds, FailTheWholeQueryWithTheirStatusAndDetails) {
    const KindCase& c = GetParam();
    PeerThread play(peer, [&](PeerConnection& conn) {
        answer(conn, {rows_part({{"n", ids::kI32}}, {i32_row(1)}), error_part(c.code, "why")});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    Stream stream;
    EXPECT_EQ(execute("SELECT 1; SELECT 2", &stream.raw), c.status);
    EXPECT_EQ(stream.raw.release, nullptr);
    EXPECT_EQ(error.sqlstate(), c.sqlstate);
    auto got = details();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.back().first, "vorn.query_guid");
    EXPECT_EQ(got.back().second.size(), 16u);
    EXPECT_EQ(got.back().second.find_first_not_of("0123456789abcdef"), std::string::npos);
    got.pop_back();
    EXPECT_EQ(got, c.details);
}

INSTANTIATE_TEST_SUITE_P(Adbc, QueryErrorKinds,
                         ::testing::Values(KindCase{"planner_error",
                                                    1000,
                                                    ADBC_STATUS_INVALID_ARGUMENT,
                                                    "42000",
                                                    {{"vorn.category", "Compile"},
                                                     {"vorn.kind", "PlannerError"},
                                                     {"vorn.code", "1000"},
                                                     {"vorn.detail", "why"}}},
                                           KindCase{"out_of_range",
                                                    3001,
                                                    ADBC_STATUS_INVALID_DATA,
                                                    "22003",
                                                    {{"vorn.category", "Runtime"},
                                                     {"vorn.kind", "ResultOutOfRange"},
                                                     {"vorn.code", "3001"},
                                                     {"vorn.detail", "why"}}},
                                           KindCase{"memory_quota",
                                                    2001,
                                                    ADBC_STATUS_UNKNOWN,
                                                    "53200",
                                                    {{"vorn.category", "Runtime"},
                                                     {"vorn.kind", "MemQuotaExceeded"},
                                                     {"vorn.code", "2001"},
                                                     {"vorn.detail", ""}}},
                                           KindCase{"internal",
                                                    2,
                                                    ADBC_STATUS_INTERNAL,
                                                    "XX000",
                                                    {{"vorn.category", "Internal"},
                                                     {"vorn.kind", "InternalError"},
                                                     {"vorn.code", "2"},
                                                     {"vorn.detail", "why"}}},
                                           KindCase{"unknown_negative",
                                                    4294967295u,
                                                    ADBC_STATUS_UNKNOWN,
                                                    "HY000",
                                                    {{"vorn.category", "Unknown"},
                                                     {"vorn.kind", ""},
                                                     {"vorn.code", "-1"},
                                                     {"vorn.detail", "why"}}}),
                         test::LabelName{});

TEST_F(AdbcTest, AFailedExportReachesTheCallerThroughTheStream) {
    const auto type = arrow::testing::row_type({{"t", proto::testing::type(ids::kText), false}});
    const Bytes bad = arrow::testing::RowMaker(type).payload(0, "\xff").take();
    PeerThread play(peer, [&](PeerConnection& conn) {
        answer(conn, {rows_part({{"t", ids::kText}}, {bad})});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    Stream stream;
    ASSERT_EQ(execute("SELECT t FROM bad", &stream.raw), ADBC_STATUS_OK) << error.message();
    Array batch;
    EXPECT_EQ(stream.raw.get_next(&stream.raw, &batch.raw), EINVAL);
    EXPECT_NE(std::string(stream.raw.get_last_error(&stream.raw)).find("utf-8"), std::string::npos);
    AdbcStatusCode status = ADBC_STATUS_OK;
    const AdbcError* failure = driver.ErrorFromArrayStream(&stream.raw, &status);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(status, ADBC_STATUS_INVALID_DATA);
    EXPECT_EQ(std::string(failure->sqlstate, 5), "22000");
    // A stream that did not fail, or is not the driver's, has none.
    ArrowArrayStream foreign{};
    EXPECT_EQ(driver.ErrorFromArrayStream(&foreign, &status), nullptr);
}

TEST_F(AdbcTest, CancelFromAnotherThreadEndsABlockedExecute) {
    std::atomic<bool> query_seen{false};
    std::atomic<bool> cancel_seen{false};
    PeerThread play(peer, [&](PeerConnection& conn) {
        auto query = conn.expect(Opcode::Query);
        ASSERT_TRUE(query);
        query_seen = true;
        auto cancel = conn.expect(Opcode::Cancel);
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->strings().at(0), query->strings().at(1));  // the same GUID
        cancel_seen = true;
        answer(conn, {rows_part({{"n", ids::kI32}}, {i32_row(7)})});
    });
    ASSERT_EQ(connect_to(peer.address()), ADBC_STATUS_OK) << error.message();
    // With nothing running, a cancel does nothing.
    ASSERT_EQ(driver.StatementNew(&connection, &statement, &error.raw), ADBC_STATUS_OK);
    EXPECT_EQ(driver.StatementCancel(&statement, &error.raw), ADBC_STATUS_OK);
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + test::bound(30s);
        while (!query_seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // The execute may not be waiting yet: cancel until it returns.
        while (!cancel_seen && std::chrono::steady_clock::now() < deadline) {
            Error ignored;
            driver.StatementCancel(&statement, &ignored.raw);
            std::this_thread::sleep_for(1ms);
        }
    });
    Stream stream;
    EXPECT_EQ(execute("SELECT vorn_sleep(60)", &stream.raw), ADBC_STATUS_CANCELLED);
    canceller.join();
    EXPECT_EQ(error.sqlstate(), "57014");
    // The connection stays usable.
    Stream next;
    EXPECT_EQ(execute("SELECT 7", &next.raw), ADBC_STATUS_OK) << error.message();
}

}  // namespace
}  // namespace vorn::adbc::testing
