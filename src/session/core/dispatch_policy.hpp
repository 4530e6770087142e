// When the dispatch activity of a connection takes input and writes, free of
// I/O. Both inputs (commands; pings and the answers that have arrived) are
// looked at without waiting, so that nothing taken is ever lost to a
// cancelled wait, and they take turns being first, so that neither starves.
// Everything ready at once is handled before the frames it produced go out
// together, up to a batch size; what was taken before an ending still goes
// out first, as if each frame had been written when its input was taken.
// With nothing ready and nothing to write, dispatch parks (and lends the
// connection to the direct lane). Answers go to their callers before the next
// input is handled, before a write (which may wait for a peer that does not
// read) and before parking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vorn::session {

class DispatchPolicy {
  public:
    // A batch of frames this large is written before more input is taken.
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    enum class Source : std::uint8_t { Commands, ServerInput };

    // The input to look at first in this turn; commands in the first.
    Source first_source() {
        return std::exchange(
            next_first_, next_first_ == Source::Commands ? Source::ServerInput : Source::Commands);
    }

    // After a turn that took an input (or found none): whether the frames
    // gathered so far go out now.
    static bool write_now(bool ending, bool input_taken, std::size_t unwritten) {
        return unwritten > 0 && (ending || !input_taken || unwritten >= kFlushBytes);
    }

  private:
    Source next_first_ = Source::Commands;
};

}  // namespace vorn::session
