#include "platform/media/ServerInterruptions.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/media/AudioSession.h"
#include "platform/os/RunLoop.h"

namespace media {
namespace server_interruptions {

namespace {

struct held_cause {
    const void* owner;
    cause c;
    bool operator==(const held_cause&) const = default;
};

struct registry {
    std::mutex mutex;
    std::vector<held_cause> held;
};

registry& the_registry() {
    static registry r;
    return r;
}

// Changes the causes held under the lock and, where that begins or ends
// the interruption, queues its firing while still under it: the firings
// reach the main loop in the order of the changes.
template <typename Change>
void changing(Change change) {
    registry& r = the_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool before = !r.held.empty();
    change(r.held);
    const bool after = !r.held.empty();
    if (before == after) {
        return;
    }
    const uint32_t state =
        after ? audio_session::begin_interruption : audio_session::end_interruption;
    os::RunLoop::main().performSoon([state] { audio_session::fire_interruption(state); });
}

}  // namespace

void raise(const void* owner, cause c) {
    changing([&](std::vector<held_cause>& held) {
        const held_cause entry{owner, c};
        if (std::find(held.begin(), held.end(), entry) == held.end()) {
            held.push_back(entry);
        }
    });
}

void clear(const void* owner, cause c) {
    changing([&](std::vector<held_cause>& held) { std::erase(held, held_cause{owner, c}); });
}

void set(const void* owner, cause c, bool held) {
    if (held) {
        raise(owner, c);
    } else {
        clear(owner, c);
    }
}

void clear_owner(const void* owner) {
    changing([&](std::vector<held_cause>& held) {
        std::erase_if(held, [&](const held_cause& e) { return e.owner == owner; });
    });
}

void clear_everywhere(cause c) {
    changing([&](std::vector<held_cause>& held) {
        std::erase_if(held, [&](const held_cause& e) { return e.c == c; });
    });
}

bool interrupted() {
    registry& r = the_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return !r.held.empty();
}

}  // namespace server_interruptions
}  // namespace media
