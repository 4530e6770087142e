/*
 * Renders queued reply slots as short labels, and hands them over in the order added: answers and
 * statuses are sent, drops are closed.
 */
#include "session/core/replies.hpp"

namespace vorn::session {

std::vector<std::string> Replies::describe() const {
    std::vector<std::string> out;
    for (const auto& item : items_) {
        if (std::holds_alternative<Answer>(item)) {
            out.emplace_back("answer");
        } else if (const auto* status = std::get_if<StatusReply>(&item)) {
            out.push_back("status(" + std::string(status_name(status->status)) + ")");
        } else {
            out.emplace_back("drop");
        }
    }
    return out;
}

void Replies::deliver() {
    for (auto& item : items_) {
        if (auto* answer = std::get_if<Answer>(&item)) {
            answer->reply.send(std::move(answer->result));
        } else if (auto* status = std::get_if<StatusReply>(&item)) {
            status->reply.send(status->status);
        } else {
            // Moving the sender into a local that is destroyed right away closes the slot without
            // a value.
            const auto closed = std::move(std::get<Drop>(item).reply);
        }
    }
    // Emptied after handing over, so the destructor or a later move-assign delivers nothing twice.
    items_.clear();
}

}  // namespace vorn::session
