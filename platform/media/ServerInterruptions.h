#pragma once
// The sound server's reports, turned into the audio session's interruptions.
//
// The sound-server devices raise and clear causes, each held by an owner
// (a stream, the connection to the server):
//   suspended        the server suspended the device a stream is on
//   cork_requested   the server's policy asks a stream to pause (another
//                    program's call, say)
//   device_gone      a stream's device was taken away (a stream ended
//                    by the server)
//   server_gone      the connection to the server was lost
// The first cause raised while none is held begins an interruption, the
// last one cleared ends it; an owner that goes clears what it held. A
// device or the server coming back clears device_gone (and server_gone)
// wherever it is held.
//
// The interruptions are fired (media::audio_session::fire_interruption) on
// the process's main run loop, in the order the changes were made, never
// on the sound server's thread: a listener may open or close devices.
//
// Any thread.

namespace media {
namespace server_interruptions {

enum class cause { suspended, cork_requested, device_gone, server_gone };

void raise(const void* owner, cause c);
void clear(const void* owner, cause c);
// Raises or clears `c` as `held` says.
void set(const void* owner, cause c, bool held);
// The owner goes: whatever it held is cleared.
void clear_owner(const void* owner);
// A device or the server came back: `c` is cleared for every owner.
void clear_everywhere(cause c);
// Whether a cause is held now (the interruption begun, or about to be).
bool interrupted();

}  // namespace server_interruptions
}  // namespace media
