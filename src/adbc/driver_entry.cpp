// The driver's C entry points: AdbcDriverVornInit (the name a driver manager
// derives from the file name) and AdbcDriverInit fill the AdbcDriver table;
// every entry is a thin call into the object it names, with one exception
// boundary, and every call the protocol cannot serve answers
// ADBC_STATUS_NOT_IMPLEMENTED.
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <tuple>

#include "adbc/adbc_api.hpp"
#include "adbc/connection.hpp"
#include "adbc/database.hpp"
#include "adbc/driver_error.hpp"
#include "adbc/driver_info.hpp"
#include "adbc/result_stream.hpp"
#include "adbc/statement.hpp"

namespace vorn::adbc {
namespace {

// Runs `call`, which returns an optional DriverError, and reports what it
// returned or threw.
template <typename Call>
AdbcStatusCode guarded(AdbcError* error, Call&& call) noexcept {
    try {
        if (auto failure = call()) return report(std::move(*failure), error);
        return ADBC_STATUS_OK;
    } catch (const std::bad_alloc&) {
        return report(DriverError{ADBC_STATUS_UNKNOWN, "53200", "out of memory", {}}, error);
    } catch (const std::exception& e) {
        return report(DriverError{ADBC_STATUS_INTERNAL, "XX000", e.what(), {}}, error);
    }
}

// The object behind an ADBC handle, or nullptr when it has none (never made,
// or released).
template <typename Object, typename Handle>
Object* object_of(Handle* handle) {
    return handle == nullptr ? nullptr : static_cast<Object*>(handle->private_data);
}

DriverError not_made(const char* what) {
    return invalid_state(std::string(what) + " is not initialised (or already released)");
}

std::optional<DriverError> check_text(const char* text, const char* what) {
    if (text == nullptr) return invalid_argument(std::string(what) + " is null");
    return std::nullopt;
}

// ---- AdbcDatabase ----

template <int Version>
AdbcStatusCode database_new(AdbcDatabase* database, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        if (database == nullptr) return invalid_argument("the database is null");
        if (database->private_data != nullptr) return invalid_state("the database is already made");
        database->private_data = new Database(Version);
        return std::nullopt;
    });
}

AdbcStatusCode database_set_option(AdbcDatabase* database, const char* key, const char* value,
                                   AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* db = object_of<Database>(database);
        if (db == nullptr) return not_made("the database");
        if (auto bad = check_text(key, "the option key")) return bad;
        if (auto bad = check_text(value, "the option value")) return bad;
        return db->set_option(key, value);
    });
}

AdbcStatusCode database_init(AdbcDatabase* database, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* db = object_of<Database>(database);
        if (db == nullptr) return not_made("the database");
        return db->init();
    });
}

AdbcStatusCode database_release(AdbcDatabase* database, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* db = object_of<Database>(database);
        if (db == nullptr) return not_made("the database");
        delete db;
        database->private_data = nullptr;
        return std::nullopt;
    });
}

// ---- AdbcConnection ----

AdbcStatusCode connection_new(AdbcConnection* connection, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        if (connection == nullptr) return invalid_argument("the connection is null");
        if (connection->private_data != nullptr) {
            return invalid_state("the connection is already made");
        }
        connection->private_data = new Connection();
        return std::nullopt;
    });
}

AdbcStatusCode connection_set_option(AdbcConnection* connection, const char* key, const char* value,
                                     AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* conn = object_of<Connection>(connection);
        if (conn == nullptr) return not_made("the connection");
        if (auto bad = check_text(key, "the option key")) return bad;
        if (auto bad = check_text(value, "the option value")) return bad;
        return conn->set_option(key, value);
    });
}

AdbcStatusCode connection_init(AdbcConnection* connection, AdbcDatabase* database,
                               AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* conn = object_of<Connection>(connection);
        if (conn == nullptr) return not_made("the connection");
        auto* db = object_of<Database>(database);
        if (db == nullptr) return not_made("the database");
        if (!db->initialized()) return invalid_state("the database is not initialised");
        return conn->init(*db);
    });
}

AdbcStatusCode connection_release(AdbcConnection* connection, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* conn = object_of<Connection>(connection);
        if (conn == nullptr) return not_made("the connection");
        delete conn;
        connection->private_data = nullptr;
        return std::nullopt;
    });
}

AdbcStatusCode connection_get_info(AdbcConnection* connection, const std::uint32_t* codes,
                                   std::size_t count, ArrowArrayStream* out, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* conn = object_of<Connection>(connection);
        if (conn == nullptr) return not_made("the connection");
        if (!conn->initialized()) return invalid_state("the connection is not initialised");
        if (out == nullptr) return invalid_argument("the output stream is null");
        export_driver_info(codes, count, conn->adbc_version(), out);
        return std::nullopt;
    });
}

// ---- AdbcStatement ----

AdbcStatusCode statement_new(AdbcConnection* connection, AdbcStatement* statement,
                             AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* conn = object_of<Connection>(connection);
        if (conn == nullptr) return not_made("the connection");
        if (!conn->initialized()) return invalid_state("the connection is not initialised");
        if (statement == nullptr) return invalid_argument("the statement is null");
        statement->private_data = new Statement(conn->sender());
        return std::nullopt;
    });
}

AdbcStatusCode statement_set_sql_query(AdbcStatement* statement, const char* query,
                                       AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* stmt = object_of<Statement>(statement);
        if (stmt == nullptr) return not_made("the statement");
        if (auto bad = check_text(query, "the query")) return bad;
        stmt->set_sql_query(query);
        return std::nullopt;
    });
}

AdbcStatusCode statement_execute_query(AdbcStatement* statement, ArrowArrayStream* out,
                                       std::int64_t* rows_affected, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* stmt = object_of<Statement>(statement);
        if (stmt == nullptr) return not_made("the statement");
        return stmt->execute_query(out, rows_affected);
    });
}

AdbcStatusCode statement_cancel(AdbcStatement* statement, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* stmt = object_of<Statement>(statement);
        if (stmt == nullptr) return not_made("the statement");
        stmt->cancel();
        return std::nullopt;
    });
}

AdbcStatusCode statement_release(AdbcStatement* statement, AdbcError* error) {
    return guarded(error, [&]() -> std::optional<DriverError> {
        auto* stmt = object_of<Statement>(statement);
        if (stmt == nullptr) return not_made("the statement");
        delete stmt;
        statement->private_data = nullptr;
        return std::nullopt;
    });
}

// ---- the driver itself ----

const AdbcError* error_from_array_stream(ArrowArrayStream* stream, AdbcStatusCode* status) {
    return result_stream_error(stream, status);
}

AdbcStatusCode driver_release(AdbcDriver* driver, AdbcError*) {
    driver->release = nullptr;
    return ADBC_STATUS_OK;
}

// Every other entry, whatever its parameters (the last is always the error).
template <const char* Name, typename Fn>
struct Unsupported;

template <const char* Name, typename... Args>
struct Unsupported<Name, AdbcStatusCode (*)(Args...)> {
    static AdbcStatusCode call(Args... args) {
        AdbcError* error = std::get<sizeof...(Args) - 1>(std::tie(args...));
        return report(not_implemented(std::string(Name) + " is not supported by the VORN driver"),
                      error);
    }
};

#define VORN_UNSUPPORTED(field)                                            \
    do {                                                                   \
        static constexpr char name[] = "Adbc" #field;                      \
        driver->field = &Unsupported<name, decltype(driver->field)>::call; \
    } while (false)

template <int Version>
void fill_table(AdbcDriver* driver) {
    driver->release = driver_release;
    driver->DatabaseNew = database_new<Version>;
    driver->DatabaseSetOption = database_set_option;
    driver->DatabaseInit = database_init;
    driver->DatabaseRelease = database_release;
    driver->ConnectionNew = connection_new;
    driver->ConnectionSetOption = connection_set_option;
    driver->ConnectionInit = connection_init;
    driver->ConnectionRelease = connection_release;
    driver->ConnectionGetInfo = connection_get_info;
    driver->StatementNew = statement_new;
    driver->StatementSetSqlQuery = statement_set_sql_query;
    driver->StatementExecuteQuery = statement_execute_query;
    driver->StatementRelease = statement_release;
    VORN_UNSUPPORTED(ConnectionCommit);
    VORN_UNSUPPORTED(ConnectionGetObjects);
    VORN_UNSUPPORTED(ConnectionGetTableSchema);
    VORN_UNSUPPORTED(ConnectionGetTableTypes);
    VORN_UNSUPPORTED(ConnectionReadPartition);
    VORN_UNSUPPORTED(ConnectionRollback);
    VORN_UNSUPPORTED(StatementBind);
    VORN_UNSUPPORTED(StatementBindStream);
    VORN_UNSUPPORTED(StatementExecutePartitions);
    VORN_UNSUPPORTED(StatementGetParameterSchema);
    VORN_UNSUPPORTED(StatementPrepare);
    VORN_UNSUPPORTED(StatementSetOption);
    VORN_UNSUPPORTED(StatementSetSubstraitPlan);
    if constexpr (Version < ADBC_VERSION_1_1_0) return;
    driver->ErrorGetDetailCount = error_detail_count;
    driver->ErrorGetDetail = error_detail;
    driver->ErrorFromArrayStream = error_from_array_stream;
    driver->StatementCancel = statement_cancel;
    VORN_UNSUPPORTED(DatabaseGetOption);
    VORN_UNSUPPORTED(DatabaseGetOptionBytes);
    VORN_UNSUPPORTED(DatabaseGetOptionDouble);
    VORN_UNSUPPORTED(DatabaseGetOptionInt);
    VORN_UNSUPPORTED(DatabaseSetOptionBytes);
    VORN_UNSUPPORTED(DatabaseSetOptionDouble);
    VORN_UNSUPPORTED(DatabaseSetOptionInt);
    VORN_UNSUPPORTED(ConnectionCancel);
    VORN_UNSUPPORTED(ConnectionGetOption);
    VORN_UNSUPPORTED(ConnectionGetOptionBytes);
    VORN_UNSUPPORTED(ConnectionGetOptionDouble);
    VORN_UNSUPPORTED(ConnectionGetOptionInt);
    VORN_UNSUPPORTED(ConnectionGetStatistics);
    VORN_UNSUPPORTED(ConnectionGetStatisticNames);
    VORN_UNSUPPORTED(ConnectionSetOptionBytes);
    VORN_UNSUPPORTED(ConnectionSetOptionDouble);
    VORN_UNSUPPORTED(ConnectionSetOptionInt);
    VORN_UNSUPPORTED(StatementExecuteSchema);
    VORN_UNSUPPORTED(StatementGetOption);
    VORN_UNSUPPORTED(StatementGetOptionBytes);
    VORN_UNSUPPORTED(StatementGetOptionDouble);
    VORN_UNSUPPORTED(StatementGetOptionInt);
    VORN_UNSUPPORTED(StatementSetOptionBytes);
    VORN_UNSUPPORTED(StatementSetOptionDouble);
    VORN_UNSUPPORTED(StatementSetOptionInt);
}

#undef VORN_UNSUPPORTED

}  // namespace
}  // namespace vorn::adbc

extern "C" {

// 1.1.0 fills the whole table; 1.0.0 only its first part, the struct a
// driver manager of that version allocates.
__attribute__((visibility("default"))) AdbcStatusCode AdbcDriverVornInit(int version,
                                                                         void* raw_driver,
                                                                         AdbcError* error) {
    using namespace vorn::adbc;
    if (raw_driver == nullptr) return report(invalid_argument("the driver is null"), error);
    auto* driver = static_cast<AdbcDriver*>(raw_driver);
    switch (version) {
        case ADBC_VERSION_1_1_0:
            std::memset(driver, 0, ADBC_DRIVER_1_1_0_SIZE);
            fill_table<ADBC_VERSION_1_1_0>(driver);
            return ADBC_STATUS_OK;
        case ADBC_VERSION_1_0_0:
            std::memset(driver, 0, ADBC_DRIVER_1_0_0_SIZE);
            fill_table<ADBC_VERSION_1_0_0>(driver);
            return ADBC_STATUS_OK;
        default:
            return report(not_implemented("ADBC version " + std::to_string(version) +
                                          " is not supported: only 1.0.0 and 1.1.0"),
                          error);
    }
}

__attribute__((visibility("default"))) AdbcStatusCode AdbcDriverInit(int version, void* raw_driver,
                                                                     AdbcError* error) {
    return AdbcDriverVornInit(version, raw_driver, error);
}

}  // extern "C"
