// The grammar of server frame bodies: the one-byte messages, the cancel answer
// and the query result with its parts, columns and rows. It never sees the
// stream: the frame reader hands it fixed-size fields and fills its byte runs
// (strings, rows) in place, and counts what it consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/frame_header.hpp"
#include "proto/io_error.hpp"
#include "proto/logical_type.hpp"
#include "proto/result.hpp"
#include "proto/result_part.hpp"
#include "proto/row_run.hpp"
#include "proto/row_type.hpp"
#include "proto/server_message.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {

// How a read that fails at some point of a body is reported: the report kind,
// and the cause of an end of stream (none: it has no cause).
struct ReadFailure {
    StreamError kind;
    std::optional<IoError> eof;
};

class ServerBodyParser {
  public:
    // Strings grow by at most this much beyond what has arrived.
    static constexpr std::size_t kGrowChunk = 64 * 1024;

    // Starts the body of a frame whose opcode has a body grammar (1, 2, 4, 13,
    // 65535); the per-frame state starts afresh.
    void start(const FrameHeader& header);

    bool finished() const { return step_ == Step::Done; }
    // The finished message; the parser then waits for the next start().
    ServerMessage take_message();

    // Bytes of the next fixed-size field, or 0 while a byte run is due.
    std::size_t field_size() const;
    Result<void> on_field(const std::byte* field);

    // Where the due run's next bytes go: non-empty, never past the run's end.
    std::span<std::byte> run_space();
    // The first n bytes of run_space() arrived.
    Result<void> on_run(std::size_t n);
    // The due run's next bytes from bytes at hand (staged with the fields):
    // takes those that belong to the run and says how many.
    Result<std::size_t> on_staged_run(std::span<const std::byte> staged);

    ReadFailure read_failure() const;

  private:
    enum class Step : std::uint8_t {
        OneByte,     // opcodes 1, 2, 4 and 65535
        CancelByte,  // opcode 13 with a body shorter than 4
        PartCount,
        Code,
        MessageLen,
        MessageBytes,
        ColumnCount,
        ColumnNameLen,
        ColumnNameBytes,
        TypeId,
        Nullable,
        RowCount,
        Rows,
        GuidLen,
        GuidBytes,
        RecordNameLen,
        RecordNameBytes,
        ExecTime,
        Done,
    };

    // A string arriving in place.
    struct StringRun {
        std::string* target = nullptr;
        std::size_t filled = 0;
        std::uint64_t left = 0;
    };

    // One part of a query result under construction.
    struct PartState {
        std::uint32_t code = 0;
        std::string message;
        std::uint32_t column_count = 0;
        // The columns read so far: either the first `matched` columns of the
        // last row type, or spelled out in `columns` once one differed.
        std::uint32_t matched = 0;
        std::vector<ColumnSpec> columns;
        std::optional<LogicalType> column_type;
        std::optional<RowType> row_type;
        std::shared_ptr<ResultPart> rows;
        RowRun row_run;
    };

    // The texts of a part that a successful part keeps a copy of, as they
    // arrive: kept across parts, so that their room is reused.
    struct PartTexts {
        std::string column_name;
        std::string guid;
        std::string record_name;

        // Room beyond kGrowChunk is not kept for the next part.
        void release_large();
    };

    // What one frame's body has produced so far.
    struct FrameState {
        std::uint32_t opcode = 0;
        std::uint32_t part_count = 0;
        std::vector<PartOutcome> parts;
        std::optional<ServerMessage> message;
    };

    static bool is_string_step(Step step);
    Result<void> on_one_byte(std::uint8_t b);
    void finish(ServerMessage message);
    void start_string(std::string& target, std::uint64_t length, Step bytes_step);
    Result<void> finish_string();
    Result<void> next_part();
    void add_column(bool nullable);
    bool matches_last_row_type(bool nullable) const;
    void spell_out_matched();
    Result<void> next_column();
    void next_rows(std::uint32_t row_count);
    void part_done(std::uint64_t exec_time);

    Step step_ = Step::Done;
    FrameState frame_;
    PartState part_;
    PartTexts texts_;
    StringRun string_;
    // The row type of the last successful part. A connection's results mostly
    // repeat their columns; an equal row type is shared instead of rebuilt.
    // Kept across frames: one parser reads one connection.
    std::optional<RowType> last_row_type_;
};

}  // namespace vorn::proto
