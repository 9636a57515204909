/*
 * Holds the process's one audio session record and tells registered callbacks when the route, the
 * input or an interruption changes it. State is read and written under one mutex. set_property and
 * set_hardware_route make their route changes through changing_route, which compares the computed
 * route before and after and calls fire on a difference. Both fire functions walk a copy of their
 * listener list with the mutex still held.
 */
#include "platform/media/AudioSession.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace media {
namespace audio_session {

namespace {

struct listener_entry {
    uint32_t property;
    property_listener listener;
    void* client_data;
};

struct interruption_entry {
    interruption_listener listener;
    void* client_data;
};

struct session {
    std::recursive_mutex mutex;
    std::vector<listener_entry> listeners;
    std::vector<interruption_entry> interruption_listeners;
    status state;
    bool with_flags = true;
    std::string hardware_route = route_receiver_and_microphone;
    bool input_available = true;

    // Computed on demand, so the hardware route survives underneath the speaker override and shows
    // again once that is cleared. Call it with the mutex held.
    std::string route() const {
        return state.route_override == override_audio_route_speaker
                   ? std::string(route_speaker_and_microphone)
                   : hardware_route;
    }
};

session& the_session() {
    // Never deleted, so no destructor runs at process exit while another thread may still be
    // calling in.
    static session* s = new session();  // lives as long as the process
    return *s;
}

// Runs `change` under the lock and fires the route change when the route
// it leaves differs from the one it had.
template <class Change>
void changing_route(session& s, Change&& change) {
    // fire takes this mutex again on the same thread, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const std::string before = s.route();
    change();
    // Comparing the computed route keeps hidden changes quiet: with the speaker override set, a
    // new hardware route leaves route() at the speaker and nothing fires.
    if (s.route() != before) {
        fire(property_audio_route_change);
    }
}

}  // namespace

int set_property(uint32_t property, uint32_t size, const void* value) {
    session& s = the_session();
    if (property != property_audio_category && property != property_override_audio_route) {
        return error_unsupported_property;
    }
    // Checked before the copy below, which reads exactly four bytes from the caller's pointer.
    if (size != sizeof(uint32_t) || value == nullptr) {
        return error_bad_property_size;
    }
    uint32_t v = 0;
    // Copied bytewise because a void pointer promises no alignment for a uint32_t.
    std::memcpy(&v, value, sizeof v);
    if (property == property_audio_category) {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // Any category value is stored as given, and no listener is told.
        s.state.category = v;
        return 0;
    }
    if (v != override_audio_route_none && v != override_audio_route_speaker) {
        return error_bad_value;
    }
    changing_route(s, [&] { s.state.route_override = v; });
    return 0;
}

// On an error neither `size` nor `value` is written. The route change property only names an
// event, so reading it gives error_unsupported_property; the route itself comes from
// current_route.
int get_property(uint32_t property, uint32_t* size, void* value) {
    session& s = the_session();
    if (size == nullptr || value == nullptr || *size != sizeof(uint32_t)) {
        return error_bad_property_size;
    }
    uint32_t v = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (property == property_audio_category) {
            v = s.state.category;
        } else if (property == property_override_audio_route) {
            v = s.state.route_override;
        } else if (property == property_audio_input_available) {
            v = s.input_available ? 1 : 0;
        } else {
            return error_unsupported_property;
        }
    }
    std::memcpy(value, &v, sizeof v);
    *size = sizeof v;
    return 0;
}

std::string current_route() {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.route();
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
    // The conditional picks one of the two counters to increment. Calls are counted, not changes:
    // activating twice in a row adds two.
    ++(active ? s.state.activations : s.state.deactivations);
    return 0;
}

int add_property_listener(uint32_t property, property_listener listener, void* client_data) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Duplicates are kept: the same triple added twice runs twice per fire and takes two removals.
    s.listeners.push_back({property, listener, client_data});
    return 0;
}

int remove_property_listener(uint32_t property, property_listener listener, void* client_data) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
        if (it->property == property && it->listener == listener &&
            it->client_data == client_data) {
            // The erase invalidates the iterator, so the loop must end here.
            s.listeners.erase(it);
            return 0;
        }
    }
    return -1;
}

int fire(uint32_t property) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // The copy lets a listener add or remove entries without breaking this loop. One added during
    // the round is first called in the next; one removed during it is still called in this round.
    const std::vector<listener_entry> round = s.listeners;
    int ran = 0;
    for (const listener_entry& e : round) {
        if (e.property == property) {
            // No value is passed along; a listener reads the new one through get_property or
            // current_route.
            e.listener(e.client_data, property, 0, nullptr);
            ++ran;
        }
    }
    return ran;
}

int add_interruption_listener(interruption_listener listener, void* client_data) {
    // fire_interruption calls each entry without a check, so null is refused here.
    if (listener == nullptr) {
        return error_bad_value;
    }
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.interruption_listeners.push_back({listener, client_data});
    return 0;
}

int remove_interruption_listener(interruption_listener listener, void* client_data) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto it = s.interruption_listeners.begin(); it != s.interruption_listeners.end(); ++it) {
        if (it->listener == listener && it->client_data == client_data) {
            s.interruption_listeners.erase(it);
            return 0;
        }
    }
    return -1;
}

int fire_interruption(uint32_t state) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // An end leaves the session inactive; it takes another set_active to turn it on.
    if (state == begin_interruption) {
        // Done before the listeners run, so current_status already shows them the inactive
        // session.
        s.state.active = false;
        ++s.state.interruptions;
    }
    const std::vector<interruption_entry> round = s.interruption_listeners;
    for (const interruption_entry& e : round) {
        e.listener(e.client_data, state);
    }
    return static_cast<int>(round.size());
}

void set_hardware_route(const std::string& route) {
    session& s = the_session();
    changing_route(s, [&] { s.hardware_route = route; });
}

void set_input_available(bool available) {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.input_available != available) {
        // Stored before firing, so a listener that asks get_property sees the new value.
        s.input_available = available;
        fire(property_audio_input_available);
    }
}

void restore_defaults() {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Clears the activation and interruption counters too. Nothing is fired, even where this moves
    // the route.
    s.state = status();
    s.with_flags = true;
    s.hardware_route = route_receiver_and_microphone;
    s.input_available = true;
}

status current_status() {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.state;
}

}  // namespace audio_session
}  // namespace media
