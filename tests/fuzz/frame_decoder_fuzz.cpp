// libFuzzer entry: feeds arbitrary bytes to the server-frame decoder, split at
// a position taken from the input, and reads every cell of every decoded part,
// so a bad length or offset shows up as a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "decoded_messages.hpp"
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
    vorn::fuzz::for_each_decoded(data, size, &touch_rows);
    return 0;
}
