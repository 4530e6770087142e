// Command delivery from Python threads.
#include "command_delivery.hpp"

#include "panic.hpp"

namespace vorn::py {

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
    raise_panic("cmd channel shouldn't be closed");
    return OpState::Failed;
}

}  // namespace vorn::py
