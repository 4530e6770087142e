#include "proto/frame_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "proto/error_text.hpp"
#include "proto/frame_header.hpp"
#include "proto/log.hpp"
#include "proto/logical_type.hpp"
#include "proto/opcode.hpp"
#include "proto/query_error.hpp"
#include "proto/row_type.hpp"
#include "proto/row_type_error.hpp"
#include "proto/stream_error.hpp"
#include "proto/utf8.hpp"

namespace vorn::proto {

namespace {

// Where the decoder stands. Fixed-size items are parsed from the staging
// buffer; byte runs (strings, rows) are filled in place; Drain discards.
enum class Step : std::uint8_t {
    Header,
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
    RowLen,
    RowBytes,
    GuidLen,
    GuidBytes,
    RecordNameLen,
    RecordNameBytes,
    ExecTime,
    Drain,
    Failed,
};

std::size_t fixed_size(Step step) {
    switch (step) {
        case Step::Header:
            return kFrameHeaderSize;
        case Step::OneByte:
        case Step::CancelByte:
        case Step::Nullable:
            return 1;
        case Step::ExecTime:
            return 8;
        case Step::PartCount:
        case Step::Code:
        case Step::MessageLen:
        case Step::ColumnCount:
        case Step::ColumnNameLen:
        case Step::TypeId:
        case Step::RowCount:
        case Step::RowLen:
        case Step::GuidLen:
        case Step::RecordNameLen:
            return 4;
        default:
            return 0;
    }
}

bool is_string_bytes(Step step) {
    return step == Step::MessageBytes || step == Step::ColumnNameBytes || step == Step::GuidBytes ||
           step == Step::RecordNameBytes;
}

std::uint64_t le(const std::byte* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

enum class Prepared : std::uint8_t { None, Staging, Target, Drain };

}  // namespace

struct FrameDecoder::State {
    Step step = Step::Header;
    std::optional<ErrorReport> error;

    // Staged bytes are [begin, end).
    std::array<std::byte, kStagingSize> staging{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::array<std::byte, kDrainChunk> scratch{};

    Prepared prepared = Prepared::None;
    // Unfilled bytes already added to the string or row being received.
    std::span<std::byte> target;

    FrameHeader header;
    std::uint64_t consumed = 0;  // body bytes decoded so far
    std::uint64_t drain_remaining = 0;
    std::optional<ServerMessage> finished;  // waiting for its trailing bytes

    // Query result under construction.
    std::uint32_t part_count = 0;
    std::vector<PartOutcome> parts;
    std::uint32_t code = 0;
    std::string message;
    std::uint32_t column_count = 0;
    std::vector<ColumnSpec> columns;
    std::string column_name;
    std::optional<LogicalType> column_type;
    std::optional<RowType> row_type;
    std::uint32_t row_count = 0;
    std::uint32_t rows_done = 0;
    std::unique_ptr<ResultPart> part;
    RowsBuffer* block = nullptr;
    std::uint64_t run_remaining = 0;  // bytes left of the current string or row
    std::string* string_target = nullptr;
    std::string guid;
    std::string record_name;

    void reset_frame() {
        consumed = 0;
        part_count = 0;
        parts.clear();
        finished.reset();
        reset_part();
    }
    void reset_part() {
        code = 0;
        message.clear();
        column_count = 0;
        columns.clear();
        column_name.clear();
        column_type.reset();
        row_type.reset();
        row_count = 0;
        rows_done = 0;
        part.reset();
        block = nullptr;
        run_remaining = 0;
        string_target = nullptr;
        guid.clear();
        record_name.clear();
        target = {};
    }
};

FrameDecoder::FrameDecoder() : state_(std::make_unique<State>()) {}
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;
FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::failed() const {
    return state_->step == Step::Failed;
}

bool FrameDecoder::at_frame_boundary() const {
    return state_->step == Step::Header && state_->begin == state_->end;
}

namespace {

// The report kind and the end-of-stream text for a failed read at `step`.
struct ReadFailure {
    StreamError kind;
    std::optional<IoError> eof;  // none: an end of stream has no cause
};

ReadFailure read_failure(Step step, std::uint32_t opcode) {
    switch (step) {
        case Step::Header:
            return {StreamError::header_read_failed(), IoError::early_eof()};
        case Step::OneByte:
            return {StreamError::invalid_body(server_message_name(opcode)),
                    IoError::unexpected_eof()};
        case Step::CancelByte:
        case Step::PartCount:
            return {StreamError::invalid_body("result"), IoError::unexpected_eof()};
        case Step::MessageBytes:
        case Step::ColumnNameBytes:
        case Step::GuidBytes:
        case Step::RecordNameBytes:
        case Step::RowBytes:
            return {StreamError::raw_read_failed(), IoError::early_eof()};
        case Step::Drain:
            return {StreamError::raw_read_failed(), std::nullopt};
        default:
            return {StreamError::raw_read_failed(), IoError::unexpected_eof()};
    }
}

}  // namespace

ErrorReport FrameDecoder::fail(IoError error) {
    State& s = *state_;
    if (s.step == Step::Failed) {
        return s.error->clone();
    }
    const ReadFailure failure = read_failure(s.step, s.header.opcode);
    ErrorReport report = ErrorReport::from_io(std::move(error)).change_context(failure.kind);
    s.step = Step::Failed;
    s.error = report.clone();
    s.reset_frame();
    return report;
}

ErrorReport FrameDecoder::end_of_stream() {
    State& s = *state_;
    if (s.step == Step::Failed) {
        return s.error->clone();
    }
    const ReadFailure failure = read_failure(s.step, s.header.opcode);
    if (!failure.eof) {
        ErrorReport report = ErrorReport::make(failure.kind);
        s.step = Step::Failed;
        s.error = report.clone();
        s.reset_frame();
        return report;
    }
    return fail(*failure.eof);
}

std::span<std::byte> FrameDecoder::prepare() {
    State& s = *state_;
    s.prepared = Prepared::None;
    if (s.step == Step::Failed) {
        return {};
    }
    const bool staging_empty = s.begin == s.end;
    if (staging_empty && s.step == Step::Drain) {
        s.prepared = Prepared::Drain;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(s.drain_remaining, kDrainChunk));
        return std::span<std::byte>(s.scratch).first(n);
    }
    if (staging_empty && (is_string_bytes(s.step) || s.step == Step::RowBytes) &&
        s.run_remaining > 0) {
        // Read straight into the string or row: grow it by a bounded chunk,
        // never by the announced length.
        if (s.target.empty()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(s.run_remaining, kGrowChunk));
            if (s.step == Step::RowBytes) {
                s.target = s.block->grow_row(n);
            } else {
                const std::size_t old = s.string_target->size();
                s.string_target->resize(old + n);
                s.target =
                    std::as_writable_bytes(std::span<char>(*s.string_target)).subspan(old, n);
            }
        }
        s.prepared = Prepared::Target;
        return s.target;
    }
    if (s.begin > 0) {
        std::memmove(s.staging.data(), s.staging.data() + s.begin, s.end - s.begin);
        s.end -= s.begin;
        s.begin = 0;
    }
    s.prepared = Prepared::Staging;
    return std::span<std::byte>(s.staging).subspan(s.end);
}

void FrameDecoder::commit(std::size_t n) {
    State& s = *state_;
    const Prepared prepared = s.prepared;
    s.prepared = Prepared::None;
    if (n == 0 || s.step == Step::Failed) {
        return;
    }
    switch (prepared) {
        case Prepared::Staging:
            s.end = std::min(s.end + n, s.staging.size());
            break;
        case Prepared::Target: {
            const std::size_t k = std::min(n, s.target.size());
            s.target = s.target.subspan(k);
            s.run_remaining -= k;
            s.consumed += k;
            break;
        }
        case Prepared::Drain:
            s.drain_remaining -= std::min<std::uint64_t>(n, s.drain_remaining);
            break;
        case Prepared::None:
            fatal("commit without prepare");
    }
}

namespace {

// One parsing step's outcome inside next().
enum class Flow : std::uint8_t { Continue, Emit, Fail };

}  // namespace

// Parses what is staged or filled, step by step, on the decoder's state.
class DecoderMachine {
  public:
    using State = FrameDecoder::State;

    explicit DecoderMachine(State& s) : s_(s) {}

    DecodeStep run() {
        for (;;) {
            Flow flow = Flow::Continue;
            if (s_.step == Step::Failed) {
                return s_.error->clone();
            }
            if (s_.step == Step::Drain) {
                const std::size_t avail = s_.end - s_.begin;
                const auto k =
                    static_cast<std::size_t>(std::min<std::uint64_t>(avail, s_.drain_remaining));
                s_.begin += k;
                s_.drain_remaining -= k;
                if (s_.drain_remaining > 0) {
                    return NeedMore{};
                }
                flow = Flow::Emit;
            } else if (is_string_bytes(s_.step) || s_.step == Step::RowBytes) {
                const std::size_t avail = s_.end - s_.begin;
                const auto k =
                    static_cast<std::size_t>(std::min<std::uint64_t>(avail, s_.run_remaining));
                if (k > 0) {
                    copy_run(s_.staging.data() + s_.begin, k);
                    s_.begin += k;
                }
                if (s_.run_remaining > 0) {
                    return NeedMore{};
                }
                flow = finish_run();
            } else {
                const std::size_t need = fixed_size(s_.step);
                if (s_.end - s_.begin < need) {
                    return NeedMore{};
                }
                const std::byte* p = s_.staging.data() + s_.begin;
                s_.begin += need;
                if (s_.step != Step::Header) {
                    s_.consumed += need;
                }
                flow = on_fixed(p);
            }
            if (flow == Flow::Fail) {
                return s_.error->clone();
            }
            if (flow == Flow::Emit) {
                if (auto step = emit()) {
                    return std::move(*step);
                }
            }
        }
    }

  private:
    // A finished message goes out once its trailing bytes are discarded.
    std::optional<DecodeStep> emit() {
        if (s_.step != Step::Drain) {
            const std::uint64_t body = s_.header.body_length;
            if (body > s_.consumed) {
                s_.drain_remaining = body - s_.consumed;
                s_.step = Step::Drain;
                log(LogLevel::Warn, kProtoLogTarget, "Draining unknown trailing message bytes: {}",
                    s_.drain_remaining);
                return std::nullopt;
            }
        }
        TaggedServerMessage out{s_.header.tag, std::move(*s_.finished)};
        s_.reset_frame();
        s_.step = Step::Header;
        return DecodeStep(std::move(out));
    }

    Flow fail(ErrorReport report) {
        s_.error = report.clone();
        s_.step = Step::Failed;
        s_.reset_frame();
        return Flow::Fail;
    }

    template <class C>
    Flow fail_with(C context, std::source_location loc = std::source_location::current()) {
        return fail(ErrorReport::make(std::move(context), loc));
    }

    // Built in place, see MetaValue.
    template <class Alternative>
    Flow finish(Alternative alternative) {
        s_.finished.emplace();
        s_.finished->value.template emplace<Alternative>(std::move(alternative));
        return Flow::Emit;
    }

    void start_string(std::string& target, std::uint64_t length, Step bytes_step) {
        target.clear();
        s_.string_target = &target;
        s_.run_remaining = length;
        s_.target = {};
        s_.step = bytes_step;
    }

    void copy_run(const std::byte* from, std::size_t k) {
        std::span<std::byte> to;
        if (s_.step == Step::RowBytes) {
            to = s_.block->grow_row(k);
        } else {
            const std::size_t old = s_.string_target->size();
            s_.string_target->resize(old + k);
            to = std::as_writable_bytes(std::span<char>(*s_.string_target)).subspan(old, k);
        }
        std::memcpy(to.data(), from, k);
        s_.run_remaining -= k;
        s_.consumed += k;
    }

    Flow finish_run() {
        s_.target = {};
        if (s_.step == Step::RowBytes) {
            return row_done();
        }
        if (const auto bad = check_utf8(*s_.string_target)) {
            return fail(ErrorReport::make(*bad).change_context(StreamError::invalid_utf8()));
        }
        switch (s_.step) {
            case Step::MessageBytes:
                s_.step = Step::ColumnCount;
                break;
            case Step::ColumnNameBytes:
                s_.step = Step::TypeId;
                break;
            case Step::GuidBytes:
                s_.step = Step::RecordNameLen;
                break;
            default:
                s_.step = Step::ExecTime;
                break;
        }
        return Flow::Continue;
    }

    Flow on_fixed(const std::byte* p) {
        switch (s_.step) {
            case Step::Header:
                return on_header(p);
            case Step::OneByte:
                return on_one_byte(static_cast<std::uint8_t>(*p));
            case Step::CancelByte:
                return finish(ServerMessage::CancelResult{*p != std::byte{0}});
            case Step::PartCount:
                s_.part_count = static_cast<std::uint32_t>(le(p, 4));
                return next_part();
            case Step::Code:
                s_.code = static_cast<std::uint32_t>(le(p, 4));
                s_.step = Step::MessageLen;
                return Flow::Continue;
            case Step::MessageLen:
                start_string(s_.message, le(p, 4), Step::MessageBytes);
                return Flow::Continue;
            case Step::ColumnCount:
                s_.column_count = static_cast<std::uint32_t>(le(p, 4));
                if (s_.column_count > MAX_NUM_COLS) {
                    // Refused before reading a column: the count is the peer's word.
                    return fail(ErrorReport::make(
                                    RowTypeError{RowTypeErrorKind::TooManyColumns, s_.column_count})
                                    .change_context(StreamError::invalid_body("result")));
                }
                return next_column();
            case Step::ColumnNameLen:
                start_string(s_.column_name, le(p, 4), Step::ColumnNameBytes);
                return Flow::Continue;
            case Step::TypeId: {
                auto type = from_type_id(static_cast<std::uint32_t>(le(p, 4)));
                if (!type) {
                    return fail(std::move(type).error().change_context(
                        StreamError::invalid_body("result")));
                }
                s_.column_type = std::move(*type);
                s_.step = Step::Nullable;
                return Flow::Continue;
            }
            case Step::Nullable:
                s_.columns.push_back(ColumnSpec{std::move(s_.column_name),
                                                std::move(*s_.column_type), *p != std::byte{0}});
                s_.column_name.clear();
                s_.column_type.reset();
                return next_column();
            case Step::RowCount:
                s_.row_count = static_cast<std::uint32_t>(le(p, 4));
                if (s_.code != 0 && s_.row_count != 0) {
                    return fail(ErrorReport::make(ErrorText{fmt::format(
                                                      "error part with code {} announces {} rows",
                                                      s_.code, s_.row_count)})
                                    .change_context(StreamError::invalid_body("result")));
                }
                return next_row();
            case Step::RowLen: {
                const std::uint64_t length = le(p, 4);
                s_.block = &s_.part->block_for(static_cast<std::size_t>(length));
                s_.block->begin_row();
                s_.run_remaining = length;
                s_.target = {};
                s_.step = Step::RowBytes;
                return length == 0 ? row_done() : Flow::Continue;
            }
            case Step::GuidLen:
                start_string(s_.guid, le(p, 4), Step::GuidBytes);
                return Flow::Continue;
            case Step::RecordNameLen:
                start_string(s_.record_name, le(p, 4), Step::RecordNameBytes);
                return Flow::Continue;
            case Step::ExecTime:
                return part_done(le(p, 8));
            default:
                fatal("decoder in an invalid step");
        }
    }

    Flow on_header(const std::byte* p) {
        s_.reset_frame();
        s_.header =
            FrameHeader::decode(std::span<const std::byte, kFrameHeaderSize>(p, kFrameHeaderSize));
        switch (static_cast<Opcode>(s_.header.opcode)) {
            case Opcode::Error:
            case Opcode::AuthChallenge:
            case Opcode::AuthSuccess:
            case Opcode::Pong:
                s_.step = Step::OneByte;
                return Flow::Continue;
            case Opcode::Result:
                // The body length tells a cancel answer from a query result.
                s_.step = s_.header.body_length < 4 ? Step::CancelByte : Step::PartCount;
                return Flow::Continue;
            default:
                // The body stays unread: the stream cannot be used any more.
                return fail_with(StreamError::invalid_opcode(s_.header.opcode));
        }
    }

    Flow on_one_byte(std::uint8_t b) {
        const auto op = static_cast<Opcode>(s_.header.opcode);
        const std::uint8_t accepted = op == Opcode::Error ? 0 : 1;
        if (b != accepted) {
            return fail_with(StreamError::invalid_body(server_message_name(s_.header.opcode)));
        }
        switch (op) {
            case Opcode::Error:
                return finish(ServerMessage::Error{});
            case Opcode::AuthChallenge:
                return finish(ServerMessage::AuthChallenge{});
            case Opcode::AuthSuccess:
                return finish(ServerMessage::AuthSuccess{});
            default:
                return finish(ServerMessage::Pong{});
        }
    }

    Flow next_part() {
        // The part list grows with the parts that arrive, not with the count.
        if (s_.parts.size() == s_.part_count) {
            return finish(ServerMessage::QueryResult{MultiResult{std::move(s_.parts)}});
        }
        s_.reset_part();
        s_.step = Step::Code;
        return Flow::Continue;
    }

    Flow next_column() {
        if (s_.columns.size() < s_.column_count) {
            s_.step = Step::ColumnNameLen;
            return Flow::Continue;
        }
        auto type = RowType::make("record", std::move(s_.columns));
        s_.columns.clear();
        if (!type) {
            return fail(
                std::move(type).error().change_context(StreamError::invalid_body("result")));
        }
        s_.row_type = std::move(*type);
        s_.step = Step::RowCount;
        return Flow::Continue;
    }

    Flow next_row() {
        if (s_.code == 0 && !s_.part) {
            s_.part = std::make_unique<ResultPart>(*s_.row_type);
        }
        if (s_.rows_done < s_.row_count) {
            s_.step = Step::RowLen;
        } else {
            s_.step = Step::GuidLen;
        }
        return Flow::Continue;
    }

    Flow row_done() {
        ++s_.rows_done;
        s_.block = nullptr;
        return next_row();
    }

    Flow part_done(std::uint64_t exec_time) {
        if (s_.code == 0) {
            Metadata metadata;
            metadata.insert("exec_time", MetaValue::uint(exec_time));
            metadata.insert("guid", MetaValue::str(std::move(s_.guid)));
            s_.part->rename(std::move(s_.record_name));
            s_.part->set_metadata(std::move(metadata));
            s_.parts.emplace_back(std::shared_ptr<const ResultPart>(std::move(s_.part)));
        } else {
            s_.parts.emplace_back(code_to_error(s_.code, std::move(s_.message)));
        }
        return next_part();
    }

    State& s_;
};

DecodeStep FrameDecoder::next() {
    return DecoderMachine(*state_).run();
}

FrameDecoder::FeedResult FrameDecoder::feed(std::span<const std::byte> bytes) {
    FeedResult result;
    auto drain = [&]() {
        for (;;) {
            DecodeStep step = next();
            if (auto* message = std::get_if<TaggedServerMessage>(&step)) {
                result.messages.push_back(std::move(*message));
            } else if (auto* error = std::get_if<ErrorReport>(&step)) {
                result.error = std::move(*error);
                return false;
            } else {
                return true;
            }
        }
    };
    if (!drain()) {
        return result;
    }
    while (!bytes.empty()) {
        const std::span<std::byte> into = prepare();
        if (into.empty()) {
            fatal("decoder offered no space");
        }
        const std::size_t n = std::min(into.size(), bytes.size());
        std::memcpy(into.data(), bytes.data(), n);
        commit(n);
        bytes = bytes.subspan(n);
        if (!drain()) {
            break;
        }
    }
    return result;
}

}  // namespace vorn::proto
