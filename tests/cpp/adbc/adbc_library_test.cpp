// The library as a driver manager first meets it: its symbols, its table for
// each ADBC version, the calls it does not serve, and the options.
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "adbc_harness.hpp"
#include "param_name.hpp"

// Read by LeakSanitizer, in the sanitized tree: its scan of thread-local
// storage crashes on the dynamic TLS of the library's worker thread (TLS of a
// library loaded with dlopen); the heap is still checked for leaks.
extern "C" __attribute__((used)) const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace vorn::adbc::testing {
namespace {

std::set<std::string> exported_symbols() {
    const std::string command = std::string("nm -D --defined-only ") + VORN_ADBC_LIBRARY;
    std::set<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe) != nullptr) {
        char kind = 0;
        char name[400] = {};
        if (std::sscanf(line.data(), "%*s %c %399s", &kind, name) != 2) continue;
        if (kind == 'A') continue;  // the version node of the linker script
        const std::string symbol = name;
        out.insert(symbol.substr(0, symbol.find('@')));  // without its version
    }
    pclose(pipe);
    return out;
}

TEST(AdbcLibrary, ExportsOnlyItsTwoEntryPoints) {
    EXPECT_EQ(exported_symbols(), (std::set<std::string>{"AdbcDriverInit", "AdbcDriverVornInit"}));
    ASSERT_NE(library(), nullptr) << dlerror();
    EXPECT_NE(entry_point("AdbcDriverInit"), nullptr);
}

TEST(AdbcLibrary, Version100FillsOnlyThe100Table) {
    // The rest of a larger struct stays as it was: a 1.0.0 manager allocates less.
    std::array<unsigned char, ADBC_DRIVER_1_1_0_SIZE> raw;
    raw.fill(0xAB);
    Error error;
    ASSERT_EQ(entry_point()(ADBC_VERSION_1_0_0, raw.data(), &error.raw), ADBC_STATUS_OK);
    for (std::size_t i = ADBC_DRIVER_1_0_0_SIZE; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], 0xAB) << "byte " << i << " past the 1.0.0 table was written";
    }
    AdbcDriver driver;
    std::memcpy(&driver, raw.data(), ADBC_DRIVER_1_0_0_SIZE);
    void* const* slots = reinterpret_cast<void* const*>(&driver.release);
    const std::size_t count =
        (ADBC_DRIVER_1_0_0_SIZE - offsetof(AdbcDriver, release)) / sizeof(void*);
    for (std::size_t i = 0; i < count; ++i) EXPECT_NE(slots[i], nullptr) << "entry " << i;
    driver.release(&driver, &error.raw);
}

TEST(AdbcLibrary, Version110FillsEveryEntry) {
    AdbcDriver driver{};
    Error error;
    ASSERT_EQ(entry_point()(ADBC_VERSION_1_1_0, &driver, &error.raw), ADBC_STATUS_OK);
    void* const* slots = reinterpret_cast<void* const*>(&driver.release);
    const std::size_t count =
        (ADBC_DRIVER_1_1_0_SIZE - offsetof(AdbcDriver, release)) / sizeof(void*);
    for (std::size_t i = 0; i < count; ++i) EXPECT_NE(slots[i], nullptr) << "entry " << i;
    driver.release(&driver, &error.raw);
}

TEST(AdbcLibrary, RefusesOtherVersions) {
    AdbcDriver driver{};
    Error error;
    EXPECT_EQ(entry_point()(1002000, &driver, &error.raw), ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_NE(error.message().find("1002000"), std::string::npos) << error.message();
}

TEST_F(AdbcTest, CallsTheProtocolCannotServeAreNotImplemented) {
    EXPECT_EQ(driver.ConnectionCommit(&connection, &error.raw), ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_NE(error.message().find("AdbcConnectionCommit"), std::string::npos) << error.message();
    EXPECT_EQ(driver.StatementPrepare(&statement, &error.raw), ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(driver.StatementBind(&statement, nullptr, nullptr, &error.raw),
              ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(driver.ConnectionGetObjects(&connection, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &error.raw),
              ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(driver.StatementSetOption(&statement, "adbc.ingest.target_table", "t", &error.raw),
              ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(driver.DatabaseGetOption(&database, "uri", nullptr, nullptr, &error.raw),
              ADBC_STATUS_NOT_IMPLEMENTED);
}

TEST_F(AdbcTest, CallsOnObjectsNeverMadeAreInvalidState) {
    EXPECT_EQ(driver.DatabaseInit(&database, &error.raw), ADBC_STATUS_INVALID_STATE);
    EXPECT_EQ(driver.ConnectionInit(&connection, &database, &error.raw), ADBC_STATUS_INVALID_STATE);
    EXPECT_EQ(driver.StatementExecuteQuery(&statement, nullptr, nullptr, &error.raw),
              ADBC_STATUS_INVALID_STATE);
    EXPECT_EQ(driver.StatementCancel(&statement, &error.raw), ADBC_STATUS_INVALID_STATE);
    ASSERT_EQ(driver.ConnectionNew(&connection, &error.raw), ADBC_STATUS_OK);
    EXPECT_EQ(driver.StatementNew(&connection, &statement, &error.raw), ADBC_STATUS_INVALID_STATE);
}

struct OptionCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> options;
    AdbcStatusCode status;
    const char* message;  // a part of it
};

class DatabaseOptions : public AdbcTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DatabaseOptions, AreCheckedAsTheyAreSet) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(new_database(c.options), c.status) << error.message();
    EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find(kPassword), std::string::npos) << error.message();
}

const std::string kUri = "vorn://acme:ann:s3cret-pw@127.0.0.1:1";

INSTANTIATE_TEST_SUITE_P(
    Adbc, DatabaseOptions,
    ::testing::Values(
        OptionCase{"unknown_key",
                   {{"uri", kUri}, {"color", "red"}},
                   ADBC_STATUS_NOT_IMPLEMENTED,
                   "'color'"},
        OptionCase{"unknown_vorn_setting",
                   {{"vorn.colour", "red"}},
                   ADBC_STATUS_NOT_IMPLEMENTED,
                   "'vorn.colour'"},
        OptionCase{"unknown_uri_option",
                   {{"uri", kUri + "?colour=red"}},
                   ADBC_STATUS_NOT_IMPLEMENTED,
                   "'colour'"},
        OptionCase{"bad_setting_value",
                   {{"vorn.connect_timeout", "soon"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "'vorn.connect_timeout'"},
        OptionCase{"negative_duration",
                   {{"vorn.ping_interval", "-1"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "value is negative"},
        OptionCase{"bad_factor",
                   {{"uri", kUri + "?connect_backoff_factor=0.5"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "'connect_backoff_factor'"},
        OptionCase{"bad_bool",
                   {{"vorn.randomize_host_order", "maybe"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "'vorn.randomize_host_order'"},
        OptionCase{"repeated_uri_option",
                   {{"uri", kUri + "?ping_interval=1&ping_interval=2"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "given twice"},
        OptionCase{"other_scheme",
                   {{"uri", "postgresql://acme:ann:s3cret-pw@h"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "must start with 'vorn://'"},
        OptionCase{
            "bad_port", {{"uri", "vorn://h:99999"}}, ADBC_STATUS_INVALID_ARGUMENT, "'h:99999'"},
        OptionCase{"password_with_question_mark",
                   {{"uri", "vorn://acme:ann:s3cret-pw?x@h:1?zz"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "'zz' has no value"},
        OptionCase{"nul_in_host",
                   {{"uri", "vorn://127.0.0.1%00.evil:1"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "bad host entry"},
        OptionCase{"short_credentials",
                   {{"uri", "vorn://ann:s3cret-pw@h:1"}},
                   ADBC_STATUS_INVALID_ARGUMENT,
                   "ORG:USER:PASSWORD@"},
        OptionCase{"no_uri", {{"username", "acme:ann"}}, ADBC_STATUS_INVALID_ARGUMENT, "no host"},
        OptionCase{"valid",
                   {{"uri", kUri + "/?connect_timeout=1.5&randomize_host_order=yes"},
                    {"username", "acme:bob"},
                    {"password", "other"},
                    {"vorn.keepalive_timeout", "30"}},
                   ADBC_STATUS_OK,
                   ""}),
    test::LabelName{});

TEST_F(AdbcTest, AutocommitCanOnlyStayOn) {
    ASSERT_EQ(driver.ConnectionNew(&connection, &error.raw), ADBC_STATUS_OK);
    const char* key = "adbc.connection.autocommit";
    EXPECT_EQ(driver.ConnectionSetOption(&connection, key, "true", &error.raw), ADBC_STATUS_OK);
    EXPECT_EQ(driver.ConnectionSetOption(&connection, key, "false", &error.raw),
              ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(driver.ConnectionSetOption(&connection, key, "perhaps", &error.raw),
              ADBC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(
        driver.ConnectionSetOption(&connection, "adbc.connection.readonly", "true", &error.raw),
        ADBC_STATUS_NOT_IMPLEMENTED);
    EXPECT_NE(error.message().find("adbc.connection.readonly"), std::string::npos);
}

}  // namespace
}  // namespace vorn::adbc::testing
