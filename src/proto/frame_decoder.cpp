#include "proto/frame_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "proto/fatal.hpp"
#include "proto/frame_header.hpp"
#include "proto/log.hpp"
#include "proto/opcode.hpp"
#include "proto/server_body_parser.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {

static_assert(FrameDecoder::kGrowChunk == ServerBodyParser::kGrowChunk &&
              FrameDecoder::kGrowChunk == RowRun::kMinRoom);

namespace {

// What the reader is doing with the stream.
enum class Phase : std::uint8_t { Header, Body, Drain, Failed };

// Which span the last prepare() handed out.
enum class Prepared : std::uint8_t { None, Staging, Run, Drain };

bool has_body_grammar(std::uint32_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::Error:
        case Opcode::AuthChallenge:
        case Opcode::AuthSuccess:
        case Opcode::Pong:
        case Opcode::Result:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The frame reader: bytes and frames only. Header and field bytes are staged;
// byte runs are read where the body parser wants them; what the body does not
// take is drained.
struct FrameDecoder::State {
    // The frame being read.
    struct Frame {
        FrameHeader header;
        std::uint64_t consumed = 0;  // body bytes the parser took
        std::uint64_t drain_remaining = 0;
    };

    Phase phase = Phase::Header;
    Prepared prepared = Prepared::None;
    std::size_t prepared_size = 0;
    std::optional<ErrorReport> error;

    // Staged bytes are [begin, end).
    std::array<std::byte, kStagingSize> staging{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::array<std::byte, kDrainChunk> scratch{};

    Frame frame;
    ServerBodyParser body;

    std::size_t staged() const { return end - begin; }
    bool run_due() const {
        return phase == Phase::Body && !body.finished() && body.field_size() == 0;
    }

    ErrorReport fail(ErrorReport report) {
        error = report.clone();
        phase = Phase::Failed;
        frame = Frame{};
        body = ServerBodyParser{};
        return report;
    }

    template <class C>
    ErrorReport fail_with(C context, std::source_location loc = std::source_location::current()) {
        return fail(ErrorReport::make(std::move(context), loc));
    }

    ReadFailure read_failure() const {
        switch (phase) {
            case Phase::Header:
                return {StreamError::header_read_failed(), IoError::early_eof()};
            case Phase::Drain:
                return {StreamError::raw_read_failed(), std::nullopt};
            default:
                return body.read_failure();
        }
    }

    // Hands a finished body to the caller once its trailing bytes are gone.
    std::optional<DecodeStep> finish_body() {
        if (phase == Phase::Body && frame.header.body_length > frame.consumed) {
            frame.drain_remaining = frame.header.body_length - frame.consumed;
            phase = Phase::Drain;
            log(LogLevel::Warn, kProtoLogTarget, "Draining unknown trailing message bytes: {}",
                frame.drain_remaining);
            return std::nullopt;
        }
        TaggedServerMessage out{frame.header.tag, body.take_message()};
        frame = Frame{};
        phase = Phase::Header;
        return DecodeStep(std::move(out));
    }

    std::optional<DecodeStep> step() {
        switch (phase) {
            case Phase::Failed:
                return DecodeStep(error->clone());
            case Phase::Header: {
                if (staged() < kFrameHeaderSize) {
                    return DecodeStep(NeedMore{});
                }
                frame = Frame{FrameHeader::decode(std::span<const std::byte, kFrameHeaderSize>(
                    staging.data() + begin, kFrameHeaderSize))};
                begin += kFrameHeaderSize;
                if (!has_body_grammar(frame.header.opcode)) {
                    // The body stays unread: the stream cannot be used any more.
                    return DecodeStep(fail_with(StreamError::invalid_opcode(frame.header.opcode)));
                }
                body.start(frame.header);
                phase = Phase::Body;
                return std::nullopt;
            }
            case Phase::Body:
                return body_step();
            case Phase::Drain: {
                const auto k = static_cast<std::size_t>(
                    std::min<std::uint64_t>(staged(), frame.drain_remaining));
                begin += k;
                frame.drain_remaining -= k;
                if (frame.drain_remaining > 0) {
                    return DecodeStep(NeedMore{});
                }
                return finish_body();
            }
        }
        fatal("frame reader in an invalid phase");
    }

    // Takes the body's fields and runs while they are staged: one call per
    // body rather than one per field.
    std::optional<DecodeStep> body_step() {
        while (!body.finished()) {
            if (const std::size_t need = body.field_size(); need > 0) {
                if (staged() < need) {
                    return DecodeStep(NeedMore{});
                }
                const std::byte* field = staging.data() + begin;
                begin += need;
                frame.consumed += need;
                if (auto parsed = body.on_field(field); !parsed) {
                    return DecodeStep(fail(std::move(parsed).error()));
                }
                continue;
            }
            // Run bytes that arrived with staged fields.
            if (staged() == 0) {
                return DecodeStep(NeedMore{});
            }
            auto taken =
                body.on_staged_run(std::span<const std::byte>(staging.data() + begin, staged()));
            if (!taken) {
                return DecodeStep(fail(std::move(taken).error()));
            }
            begin += *taken;
            frame.consumed += *taken;
        }
        return finish_body();
    }

    std::optional<DecodeStep> took_run(std::size_t n) {
        frame.consumed += n;
        if (auto parsed = body.on_run(n); !parsed) {
            return DecodeStep(fail(std::move(parsed).error()));
        }
        return std::nullopt;
    }
};

FrameDecoder::FrameDecoder() : state_(std::make_unique<State>()) {}
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;
FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::failed() const {
    return state_->phase == Phase::Failed;
}

bool FrameDecoder::at_frame_boundary() const {
    return state_->phase == Phase::Header && state_->staged() == 0;
}

ErrorReport FrameDecoder::fail(IoError error) {
    State& s = *state_;
    if (s.phase == Phase::Failed) {
        return s.error->clone();
    }
    const ReadFailure failure = s.read_failure();
    return s.fail(ErrorReport::from_io(std::move(error)).change_context(failure.kind));
}

ErrorReport FrameDecoder::end_of_stream() {
    State& s = *state_;
    if (s.phase == Phase::Failed) {
        return s.error->clone();
    }
    const ReadFailure failure = s.read_failure();
    if (!failure.eof) {
        return s.fail(ErrorReport::make(failure.kind));
    }
    return fail(*failure.eof);
}

std::span<std::byte> FrameDecoder::prepare() {
    State& s = *state_;
    s.prepared = Prepared::None;
    if (s.phase == Phase::Failed) {
        return {};
    }
    if (s.staged() == 0 && s.phase == Phase::Drain) {
        s.prepared = Prepared::Drain;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(s.frame.drain_remaining, kDrainChunk));
        return std::span<std::byte>(s.scratch).first(n);
    }
    if (s.staged() == 0 && s.run_due()) {
        // Straight into the string or the rows.
        s.prepared = Prepared::Run;
        const std::span<std::byte> into = s.body.run_space();
        s.prepared_size = into.size();
        return into;
    }
    if (s.begin > 0) {
        std::memmove(s.staging.data(), s.staging.data() + s.begin, s.staged());
        s.end -= s.begin;
        s.begin = 0;
    }
    s.prepared = Prepared::Staging;
    return std::span<std::byte>(s.staging).subspan(s.end);
}

void FrameDecoder::commit(std::size_t n) {
    State& s = *state_;
    const Prepared prepared = std::exchange(s.prepared, Prepared::None);
    if (n == 0 || s.phase == Phase::Failed) {
        return;
    }
    switch (prepared) {
        case Prepared::Staging:
            s.end = std::min(s.end + n, s.staging.size());
            break;
        case Prepared::Run:
            // A failure is kept and reported by next().
            (void)s.took_run(std::min(n, s.prepared_size));
            break;
        case Prepared::Drain:
            s.frame.drain_remaining -= std::min<std::uint64_t>(n, s.frame.drain_remaining);
            break;
        case Prepared::None:
            fatal("commit without prepare");
    }
}

DecodeStep FrameDecoder::next() {
    for (;;) {
        if (auto step = state_->step()) {
            return std::move(*step);
        }
    }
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
