// The ADBC suite drives the library as a driver manager does: dlopen, the
// entry point, then only the AdbcDriver table. The server is a scripted peer
// played on a thread of its own, since every ADBC call blocks its caller.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adbc/adbc_api.hpp"
#include "scaled_bound.hpp"
#include "session/scripted_peer.hpp"

namespace vorn::adbc::testing {

using session::testing::PeerConnection;
using session::testing::ScriptedPeer;

inline constexpr const char* kPassword = "s3cret-pw";

using InitFunc = AdbcStatusCode (*)(int, void*, AdbcError*);

// The library, loaded once for the whole suite and never unloaded (as its
// link flags demand anyway).
inline void* library() {
    static void* handle = dlopen(VORN_ADBC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

inline InitFunc entry_point(const char* name = "AdbcDriverVornInit") {
    return reinterpret_cast<InitFunc>(dlsym(library(), name));
}

// An AdbcError that is released when it goes, and read as tests need it.
struct Error {
    AdbcError raw = ADBC_ERROR_INIT;
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { clear(); }
    void clear() {
        if (raw.release != nullptr) raw.release(&raw);
        raw = ADBC_ERROR_INIT;
    }
    std::string message() const { return raw.message == nullptr ? "" : raw.message; }
    std::string sqlstate() const { return std::string(raw.sqlstate, 5).c_str(); }
};

// The peer's side of one connection, played on its own thread: accept,
// handshake, then `script`. join() waits for it.
class PeerThread {
  public:
    PeerThread(ScriptedPeer& peer, std::function<void(PeerConnection&)> script)
        : thread_([&peer, script = std::move(script)] {
              auto conn = peer.accept_authenticated();
              ASSERT_TRUE(conn) << "no client completed the handshake";
              script(*conn);
          }) {}
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;
    ~PeerThread() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

// A uri for `address` with the test credentials and quick give-ups (the
// timeout scaled, so that a loaded sanitized run is not taken for a refusal).
inline std::string uri_for(const std::string& address) {
    return "vorn://acme:ann:" + std::string(kPassword) + "@" + address +
           "?connect_timeout=" + std::to_string(2 * test::kSlowdown) + "&connect_max_retry_count=0";
}

// The driver table and the ADBC objects of one test, released in reverse
// order unless a test released them itself.
class AdbcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(library(), nullptr) << dlerror();
        ASSERT_EQ(entry_point()(ADBC_VERSION_1_1_0, &driver, &error.raw), ADBC_STATUS_OK);
    }
    void TearDown() override {
        Error ignored;
        if (statement.private_data != nullptr) driver.StatementRelease(&statement, &ignored.raw);
        if (connection.private_data != nullptr) driver.ConnectionRelease(&connection, &ignored.raw);
        if (database.private_data != nullptr) driver.DatabaseRelease(&database, &ignored.raw);
        if (driver.release != nullptr) driver.release(&driver, &ignored.raw);
    }

    AdbcStatusCode new_database(const std::vector<std::pair<std::string, std::string>>& options) {
        if (AdbcStatusCode s = driver.DatabaseNew(&database, &error.raw); s != ADBC_STATUS_OK)
            return s;
        for (const auto& [key, value] : options) {
            const AdbcStatusCode s =
                driver.DatabaseSetOption(&database, key.c_str(), value.c_str(), &error.raw);
            if (s != ADBC_STATUS_OK) return s;
        }
        return driver.DatabaseInit(&database, &error.raw);
    }

    AdbcStatusCode connect_to(const std::string& address) {
        if (AdbcStatusCode s = new_database({{"uri", uri_for(address)}}); s != ADBC_STATUS_OK) {
            return s;
        }
        if (AdbcStatusCode s = driver.ConnectionNew(&connection, &error.raw); s != ADBC_STATUS_OK) {
            return s;
        }
        return driver.ConnectionInit(&connection, &database, &error.raw);
    }

    AdbcStatusCode execute(const char* sql, ArrowArrayStream* out) {
        if (statement.private_data == nullptr) {
            if (AdbcStatusCode s = driver.StatementNew(&connection, &statement, &error.raw);
                s != ADBC_STATUS_OK) {
                return s;
            }
        }
        if (AdbcStatusCode s = driver.StatementSetSqlQuery(&statement, sql, &error.raw);
            s != ADBC_STATUS_OK) {
            return s;
        }
        std::int64_t rows_affected = 0;
        const AdbcStatusCode s =
            driver.StatementExecuteQuery(&statement, out, &rows_affected, &error.raw);
        if (s == ADBC_STATUS_OK) {
            EXPECT_EQ(rows_affected, -1);
        }
        return s;
    }

    // The error's details as key/value texts.
    std::vector<std::pair<std::string, std::string>> details() {
        std::vector<std::pair<std::string, std::string>> out;
        const int count = driver.ErrorGetDetailCount(&error.raw);
        for (int i = 0; i < count; ++i) {
            const AdbcErrorDetail d = driver.ErrorGetDetail(&error.raw, i);
            out.emplace_back(d.key,
                             std::string(reinterpret_cast<const char*>(d.value), d.value_length));
        }
        return out;
    }

    AdbcDriver driver{};
    AdbcDatabase database{};
    AdbcConnection connection{};
    AdbcStatement statement{};
    Error error;
    ScriptedPeer peer;
};

// A stream and its struct, released when the test ends.
struct Stream {
    ArrowArrayStream raw{};
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (raw.release != nullptr) raw.release(&raw);
    }
};

struct Array {
    ArrowArray raw{};
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() {
        if (raw.release != nullptr) raw.release(&raw);
    }
};

struct Schema {
    ArrowSchema raw{};
    Schema() = default;
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;
    ~Schema() {
        if (raw.release != nullptr) raw.release(&raw);
    }
};

}  // namespace vorn::adbc::testing
