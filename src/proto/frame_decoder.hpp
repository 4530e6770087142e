// The incremental, sans-I/O decoder of server frames. The caller owns the
// socket: it reads into prepare(), reports the count with commit(), and drains
// next() until it says NeedMore. Row bytes are read straight into their block.
// After any error the decoder stays failed: a half-read stream is never reused.
//
//     for (;;) {
//         auto into = decoder.prepare();
//         n = read_some(into);                  // 0: end of stream
//         if (n == 0) return decoder.end_of_stream();
//         if (failed) return decoder.fail(IoError::idle_timeout() / other(...));
//         decoder.commit(n);
//         for (auto step = decoder.next(); !holds<NeedMore>(step); step = decoder.next())
//             handle(step);                     // a message, or the final ErrorReport
//     }
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "proto/error_report.hpp"
#include "proto/io_error.hpp"
#include "proto/server_message.hpp"

namespace vorn::proto {

struct NeedMore {};

// A finished message, "need more bytes", or the error that ended the stream.
using DecodeStep = std::variant<NeedMore, TaggedServerMessage, ErrorReport>;

class FrameDecoder {
  public:
    // Header and field bytes are staged here; the caller may read up to this
    // many bytes at once when prepare() hands out the staging buffer.
    static constexpr std::size_t kStagingSize = 8192;
    // Strings grow by at most this much beyond what has arrived; blocks of rows
    // at least double, by no less than this much.
    static constexpr std::size_t kGrowChunk = 64 * 1024;
    // Trailing bytes are discarded in reads of at most this many bytes.
    static constexpr std::size_t kDrainChunk = 1024;

    FrameDecoder();
    FrameDecoder(FrameDecoder&&) noexcept;
    FrameDecoder& operator=(FrameDecoder&&) noexcept;
    ~FrameDecoder();

    // Where to read next: free staging space, or the unfilled part of the
    // string or row being received. Empty once failed. Call next() until
    // NeedMore before calling prepare() again.
    std::span<std::byte> prepare();
    // n bytes arrived in the span of the last prepare() (n <= its size).
    void commit(std::size_t n);
    // Decodes what has arrived.
    DecodeStep next();

    // The read failed with this error (an idle time-out, a reset, ...): the
    // report names the step that was reading. The decoder is failed afterwards.
    ErrorReport fail(IoError error);
    // The read found the end of the stream: "early eof" for the header and
    // byte runs, "unexpected end of file" for integers, no cause while draining.
    ErrorReport end_of_stream();

    bool failed() const;
    // True when no byte of an unfinished frame has arrived: an end of stream
    // here is an orderly close.
    bool at_frame_boundary() const;

    // Copies bytes in through prepare/commit and collects what next() yields;
    // stops at the first error. For tests and fuzzing.
    struct FeedResult {
        std::vector<TaggedServerMessage> messages;
        std::optional<ErrorReport> error;
    };
    FeedResult feed(std::span<const std::byte> bytes);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorn::proto
