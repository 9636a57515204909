#include "sdk/zcl/sf/complete_event.h"

namespace zcl {
namespace sf {

complete_event::complete_event() : event_(false, "complete-event") {}

void complete_event::complete() {
    completed_.store(true);
    event_.set();
}

void complete_event::abandon() {
    if (completed_.load() || abandoned_.exchange(true)) {
        return;
    }
    event_.set();
}

void complete_event::pass_on() {
    if (settled()) {
        event_.set();
    }
}

bool complete_event::wait(tag_service_handle* /*handle*/, int milliseconds) {
    return event_.wait(milliseconds) && completed_.load();
}

bool complete_event::wait_until(os::MonoTime deadline) {
    return event_.wait_until(deadline) && completed_.load();
}

synch_event::synch_event() : completion_(std::make_shared<complete_event>()) {}

}  // namespace sf
}  // namespace zcl
