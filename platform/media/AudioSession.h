#pragma once
// The phone's audio session as this platform has it: one per process,
// shared by the media kit (which routes a call's sound to the speaker,
// reads the current route and asks whether there is a microphone) and the
// calling SDK's audio media control (which sets the category, activates
// the session and listens for route changes).
//
// The category and the activation change nothing on Linux but are kept.
// The route is the hardware's (the receiver and microphone, unless a test
// plugs a headset in), or the speaker while the speaker override is set;
// a change of the route is delivered to the listeners of
// property_audio_route_change. Whether an input exists is the hardware's
// too (a test may take it away); its changes go to the listeners of
// property_audio_input_available. Interruptions are fired from what the
// sound server reports of the devices in use (ServerInterruptions.h: a
// device suspended, taken away, a stream the server's policy asks to
// pause, the server gone; each until it is over), on the main run loop; a
// test may fire them too. A begin makes the session inactive, and both go
// to the interruption listeners.
//
//   media::audio_session::set_property(property_override_audio_route,
//                                      sizeof speaker, &speaker);   // speaker =
//                                      override_audio_route_speaker
//   media::audio_session::current_route();                           // "SpeakerAndMicrophone"
//   media::audio_session::fire_interruption(begin_interruption);    // the server's report
//
// Any thread. The session's state is under one recursive mutex, held while
// the listeners run: a listener may change the session or the listeners,
// and a removal on another thread waits until the running calls are over
// (so a removed listener's client data is no longer in use once removal
// returns). Listeners run on the thread that made the change or fired it.

#include <cstdint>
#include <string>

namespace media {
namespace audio_session {

// Four-character codes of the properties and values used here.
constexpr uint32_t four_cc(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}
constexpr uint32_t property_audio_category = four_cc("acat");
constexpr uint32_t property_audio_route_change = four_cc("roch");
// uint32_t: override_audio_route_none or override_audio_route_speaker.
constexpr uint32_t property_override_audio_route = four_cc("ovrd");
// uint32_t, read only: 1 when an input (a microphone) is there.
constexpr uint32_t property_audio_input_available = four_cc("aiav");
constexpr uint32_t category_play_and_record = four_cc("ralp");
constexpr uint32_t override_audio_route_none = 0;
constexpr uint32_t override_audio_route_speaker = four_cc("spkr");
// The flag of set_active_with_flags that tells other audio users.
constexpr uint32_t flag_notify_others_on_deactivation = 1;
// The states an interruption listener is given.
constexpr uint32_t end_interruption = 0;
constexpr uint32_t begin_interruption = 1;

// The results of the calls: 0 on success, else one of these.
constexpr int error_unsupported_property = static_cast<int>(four_cc("pty?"));
constexpr int error_bad_property_size = static_cast<int>(four_cc("!siz"));
constexpr int error_bad_value = -50;

// The routes, as the system names them.
inline constexpr const char* route_receiver_and_microphone = "ReceiverAndMicrophone";
inline constexpr const char* route_speaker_and_microphone = "SpeakerAndMicrophone";
inline constexpr const char* route_headset_in_out = "HeadsetInOut";

using property_listener = void (*)(void* client_data, uint32_t property, uint32_t size,
                                   const void* value);
using interruption_listener = void (*)(void* client_data, uint32_t state);

// Sets the category or the speaker override (a uint32_t each; an override
// other than none and speaker is error_bad_value). Other properties are
// not settable.
int set_property(uint32_t property, uint32_t size, const void* value);
// Reads a uint32_t property (the category, the override, whether an input
// is there) into `value`; `size` must be 4 and is written back.
int get_property(uint32_t property, uint32_t* size, void* value);
// The current route: the speaker while the override is set, else the
// hardware's.
std::string current_route();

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

int add_interruption_listener(interruption_listener listener, void* client_data);
int remove_interruption_listener(interruption_listener listener, void* client_data);
// An interruption begins (begin_interruption) or ends (end_interruption):
// the listeners are told in order of registration; returns how many ran.
int fire_interruption(uint32_t state);

// The hardware, as the system would report it (tests). A change of the
// current route fires property_audio_route_change; a change of the input
// fires property_audio_input_available.
void set_hardware_route(const std::string& route);
void set_input_available(bool available);
// The hardware as it starts (receiver and microphone, an input), no
// override, no category, inactive; the listeners stay.
void restore_defaults();

// What the session was last told (for tests and logs).
struct status {
    uint32_t category = 0;
    bool active = false;
    int activations = 0;
    int deactivations = 0;
    uint32_t last_flags = 0;
    uint32_t route_override = override_audio_route_none;
    int interruptions = 0;  // begins fired
};
status current_status();

}  // namespace audio_session
}  // namespace media
