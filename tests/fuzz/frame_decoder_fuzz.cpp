// libFuzzer entry: feeds arbitrary bytes to the server-frame decoder, split at
// a position taken from the input, and reads every cell of every decoded part,
// so a bad length or offset shows up as a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "proto/frame_decoder.hpp"
#include "proto/result_part.hpp"
#include "proto/row_view.hpp"

namespace {

void touch_rows(const vorn::proto::TaggedServerMessage& msg) {
    const auto* answer = msg.message.get_if<vorn::proto::ServerMessage::QueryResult>();
    if (answer == nullptr) return;
    for (const auto& part : answer->result.parts) {
        const auto* rows = std::get_if<std::shared_ptr<const vorn::proto::ResultPart>>(&part);
        if (rows == nullptr) continue;
        const auto& type = (*rows)->row_type();
        for (std::size_t i = 0; i < (*rows)->row_count(); ++i) {
            auto view = (*rows)->row_view(i);
            if (!view.has_value()) continue;
            for (std::size_t c = 0; c < type.columns().size(); ++c) {
                (void)view->is_null(c);
                (void)view->value_bytes(c);
            }
        }
        (void)(*rows)->debug();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::as_bytes(std::span(data, size));
    std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    vorn::proto::FrameDecoder decoder;
    for (auto piece : {bytes.first(split), bytes.subspan(split)}) {
        auto fed = decoder.feed(piece);
        for (const auto& msg : fed.messages) touch_rows(msg);
        if (fed.error) return 0;
    }
    (void)decoder.end_of_stream();
    return 0;
}
