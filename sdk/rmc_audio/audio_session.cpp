/*
 * Keeps an in-memory audio session for the whole process: category, activation state with its
 * counters, and a list of property listeners. Every function works on the one session object under
 * its lock, and fire calls the listeners registered for a property.
 */
#include "sdk/rmc_audio/audio_session.h"

#include <mutex>
#include <vector>

namespace rmc_audio {
namespace audio_session {

namespace {

struct listener_entry {
    uint32_t property;
    property_listener listener;
    void* client_data;
};

struct session {
    // Recursive because fire calls listeners with the lock held, and a listener may call back into
    // these functions on the same thread.
    std::recursive_mutex mutex;
    std::vector<listener_entry> listeners;
    status state;
    bool with_flags = true;
};

session& the_session() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static session* s = new session();  // lives as long as the process
    return *s;
}

}  // namespace

int set_property(uint32_t property, uint32_t size, const void* value) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Other properties, a wrong size or a null value change nothing, yet the call still returns 0.
    if (property == property_audio_category && size == sizeof(uint32_t) && value != nullptr) {
        s.state.category = *static_cast<const uint32_t*>(value);
    }
    return 0;
}

int set_active(bool active) {
    return set_active_with_flags(active, 0);
}

bool has_set_active_with_flags() {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.with_flags;
}

void set_has_set_active_with_flags(bool offered) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.with_flags = offered;
}

int set_active_with_flags(bool active, uint32_t flags) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.state.active = active;
    s.state.last_flags = flags;
    // Counts calls, not changes: activating twice in a row adds 2.
    ++(active ? s.state.activations : s.state.deactivations);
    return 0;
}

int add_property_listener(uint32_t property, property_listener listener, void* client_data) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.listeners.push_back({property, listener, client_data});
    return 0;
}

int remove_property_listener(uint32_t property, property_listener listener, void* client_data) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Removes the first match only; a listener added twice needs two removals.
    for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
        if (it->property == property && it->listener == listener &&
            it->client_data == client_data) {
            s.listeners.erase(it);
            return 0;
        }
    }
    return -1;
}

int fire(uint32_t property) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // The copy lets a listener add or remove entries without upsetting the loop. One removed
    // during the round is still called in it.
    const std::vector<listener_entry> round = s.listeners;
    int ran = 0;
    for (const listener_entry& e : round) {
        if (e.property == property) {
            e.listener(e.client_data, property, 0, nullptr);
            ++ran;
        }
    }
    return ran;
}

status current_status() {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.state;
}

}  // namespace audio_session
}  // namespace rmc_audio
