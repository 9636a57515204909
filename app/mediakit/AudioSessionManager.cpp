/*
 * Carries the platform's interruption callback to observers on the main thread. The constructor
 * registers a static function with the instance as its context; interrupted() turns that context
 * back into the object and picks the begin or end method, and postOnMain() publishes the matching
 * notification.
 */
#include "app/mediakit/AudioSessionManager.h"

#include "app/mediakit/ZMediaCall.h"
#include "platform/media/AudioSession.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/os/SharedInstance.h"

namespace {

os::SharedInstance<AudioSessionManager>& holder() {
    static os::SharedInstance<AudioSessionManager> h;
    return h;
}

// The block keeps the bare pointer, not a copy, so name must point to text that outlives the wait
// for the main loop, as a string constant does.
void postOnMain(const char* name) {
    const auto post = [name] { os::NotificationCenter::defaultCenter().post(name, nullptr); };
    if (os::RunLoop::isMainThread()) {
        post();
    } else {
        os::RunLoop::main().performSoon(post);
    }
}

}  // namespace

std::shared_ptr<AudioSessionManager> AudioSessionManager::sharedInstance() {
    return holder().get();
}

void AudioSessionManager::dispose() {
    holder().dispose();
}

AudioSessionManager::AudioSessionManager() {
    media::audio_session::add_interruption_listener(&AudioSessionManager::interrupted, this);
}

AudioSessionManager::~AudioSessionManager() {
    // Needs the same function and context pair as the constructor, or the session would keep a
    // pointer to a dead object.
    media::audio_session::remove_interruption_listener(&AudioSessionManager::interrupted, this);
}

void AudioSessionManager::interrupted(void* self, uint32_t state) {
    auto* manager = static_cast<AudioSessionManager*>(self);
    if (state == media::audio_session::begin_interruption) {
        manager->beginInterruption();
    } else {
        // Any state other than begin counts as the end.
        manager->endInterruption();
    }
}

void AudioSessionManager::beginInterruption() {
    postOnMain(kAudioSessionInterruptionBegin);
}

void AudioSessionManager::endInterruption() {
    postOnMain(kAudioSessionInterruptionEnd);
}

void AudioSessionManager::setAudioSessionActive(bool active) {
    if (active) {
        media::audio_session::set_active(true);
    } else {
        media::audio_session::set_active_with_flags(
            false, media::audio_session::flag_notify_others_on_deactivation);
    }
}
