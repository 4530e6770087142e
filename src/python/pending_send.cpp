// A command on its way into the queue, waiting in the queue's line when full.
#include "pending_send.hpp"

#include "panic.hpp"

namespace vorn::py {

OpState PendingSend::poll(session::CommandSender& sender, const std::function<void()>& wake) {
    using session::SendResult;
    SendResult result = SendResult::Sent;
    switch (stage_) {
        case Stage::Unsent:
            result = direct_ && sender.try_send_direct(*command_)
                         ? SendResult::Sent
                         : sender.send_or_wait(*command_, place_, wake);
            // Moved into the queue or the place; refused, it is not needed any more.
            command_.reset();
            break;
        case Stage::InLine:
            result = place_.poll(wake);
            break;
        case Stage::Queued:
            return OpState::Ready;
        case Stage::Refused:
            result = SendResult::Closed;
            break;
    }
    switch (result) {
        case SendResult::Sent:
            stage_ = Stage::Queued;
            return OpState::Ready;
        case SendResult::Full:
            stage_ = Stage::InLine;
            return OpState::Pending;
        case SendResult::Closed:
            break;
    }
    stage_ = Stage::Refused;
    raise_panic("cmd channel shouldn't be closed");
    return OpState::Failed;
}

OpState SendOperation::poll(const std::function<void()>& wake, PyRef& out) {
    const OpState state = send_.poll(*sender_, wake);
    if (state == OpState::Ready) out = PyRef::borrow(Py_None);
    return state;
}

}  // namespace vorn::py
