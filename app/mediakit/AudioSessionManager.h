#pragma once
// The application's listener of the process's audio session: it turns the
// session's interruptions into the notifications every call observes
// ("kAudioSessionInterruptionBegin", "kAudioSessionInterruptionEnd", no
// object), posted on the main thread (at once there, else handed to it
// without waiting), and switches the session on and off. One shared
// instance, listening from its first use until dispose().

#include <cstdint>
#include <memory>

class AudioSessionManager {
  public:
    static std::shared_ptr<AudioSessionManager> sharedInstance();
    static void dispose();

    AudioSessionManager();
    ~AudioSessionManager();
    AudioSessionManager(const AudioSessionManager&) = delete;
    AudioSessionManager& operator=(const AudioSessionManager&) = delete;

    void beginInterruption();
    void endInterruption();
    // Off tells the other users of the sound that it is theirs again.
    // Failures are not reported.
    void setAudioSessionActive(bool active);

  private:
    // The session's interruption listener (begin or end).
    static void interrupted(void* self, uint32_t state);
};
