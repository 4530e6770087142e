// Command delivery from Python threads.
#include "command_delivery.hpp"

#include "gil.hpp"
#include "panic.hpp"

namespace vorn::py {

// GCC 12 reports the moved-from alternatives of the Command variant as maybe
// uninitialized here (a known false positive of variant moves).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool send_command_blocking(session::CommandSender& sender, session::Command&& command) {
    const bool sent = without_gil([&] { return sender.send_blocking(std::move(command)); });
    if (!sent) raise_panic(kCmdChannelClosed);
    return sent;
}
#pragma GCC diagnostic pop

OpState PendingSend::poll(session::CommandSender& sender, const std::function<void()>& wake) {
    if (!command_) return OpState::Ready;
    switch (sender.try_send(*command_)) {
        case session::SendResult::Sent:
            command_.reset();
            return OpState::Ready;
        case session::SendResult::Full:
            // Runs at once if room appeared in the meantime.
            sender.on_room(wake);
            return OpState::Pending;
        case session::SendResult::Closed:
            break;
    }
    raise_panic(kCmdChannelClosed);
    return OpState::Failed;
}

}  // namespace vorn::py
