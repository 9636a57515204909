#pragma once
// The phone's audio session as this platform has it: the category and the
// activation have no meaning on Linux and change nothing, but the property
// listeners stay, so that an audio route change (which the system would
// report) can be delivered: fire() calls every listener registered for the
// property, on the calling thread. Tests fire route changes this way.
//
// Any thread. The session's state is under one recursive mutex, held while
// the listeners run: a listener may change the listeners, and a removal on
// another thread waits until the running calls are over (so a removed
// listener's client data is no longer in use once removal returns).

#include <cstdint>

namespace rmc_audio {
namespace audio_session {

// Four-character codes of the properties and values used here.
constexpr uint32_t four_cc(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}
constexpr uint32_t property_audio_category = four_cc("acat");
constexpr uint32_t property_audio_route_change = four_cc("roch");
constexpr uint32_t category_play_and_record = four_cc("ralp");
// The flag of set_active_with_flags that tells other audio users.
constexpr uint32_t flag_notify_others_on_deactivation = 1;

using property_listener = void (*)(void* client_data, uint32_t property, uint32_t size,
                                   const void* value);

// 0 on success, as the system's calls answer.
int set_property(uint32_t property, uint32_t size, const void* value);
int set_active(bool active);
// Whether this platform offers deactivation with flags (it does, unless a
// test says otherwise to follow the other branch).
bool has_set_active_with_flags();
void set_has_set_active_with_flags(bool offered);
int set_active_with_flags(bool active, uint32_t flags);

int add_property_listener(uint32_t property, property_listener listener, void* client_data);
// Removes the first registration of (property, listener, client data).
int remove_property_listener(uint32_t property, property_listener listener, void* client_data);
// Delivers the property's change to its listeners; returns how many ran.
int fire(uint32_t property);

// What the session was last told (for tests and logs).
struct status {
    uint32_t category = 0;
    bool active = false;
    int activations = 0;
    int deactivations = 0;
    uint32_t last_flags = 0;
};
status current_status();

}  // namespace audio_session
}  // namespace rmc_audio
