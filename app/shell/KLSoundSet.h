#pragma once
// The short sounds of messenger events (signing on, sending and receiving a
// message, a jolt), played from sound files in a folder, and vibration: for
// a jolt always, for the other events (but signing on and off) while the
// application is not in the foreground.
//
// Threads: used on the main thread. Sounds go through the platform's system
// sounds (ui::SystemSound) to the process's sound output, which the sound
// set installs as their player when none is installed: each play makes a new
// system-sound id, disposed of by its completion on the main run loop once
// the sound has played. The volume listener may be called on any thread; it
// only stores a number.

#include <atomic>
#include <memory>
#include <string>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/SystemSound.h"

namespace media {
class SoundOutput;
}

// Events, named by the file name of their sound.
inline constexpr const char* kKLSoundSetEventSignOn = "login.aif";
inline constexpr const char* kKLSoundSetEventSignOff = "logout.aif";
inline constexpr const char* kKLSoundSetEventIMSend = "send_message.aif";
inline constexpr const char* kKLSoundSetEventIMReceive = "receive_message.aif";
inline constexpr const char* kKLSoundSetEventJolt = "jolt.aif";

// What soundIDForEvent() answers when the platform cannot make an id.
inline constexpr ui::SystemSoundID kKLSoundSetNoSound = 0xFFFFFFFF;

class KLSoundSet {
  public:
    // The default set, made on first use with the bundle's folder.
    static std::shared_ptr<KLSoundSet> defaultSoundSet();
    // Drops the default set (tests).
    static void disposeDefaultSoundSet();
    // The process's sound output, installed as the system sounds' player:
    // the one given here (null goes back to the default), else
    // media::makeSoundOutput() on first use.
    static void setSoundOutput(std::shared_ptr<media::SoundOutput> output);
    static std::shared_ptr<media::SoundOutput> soundOutput();

    // initWithPath: the folder of the sound files; active; observes the
    // application's activity; reads the output's volume and follows it.
    explicit KLSoundSet(const std::string& path);
    ~KLSoundSet();
    KLSoundSet(const KLSoundSet&) = delete;
    KLSoundSet& operator=(const KLSoundSet&) = delete;
    // Plain init is not to be used: raises os::Exception "Not Implemented".
    [[noreturn]] static std::shared_ptr<KLSoundSet> init();

    void playSoundForEvent(const std::string& event);
    // A new system-sound id for the event's file, or kKLSoundSetNoSound.
    ui::SystemSoundID soundIDForEvent(const std::string& event) const;

    bool isActive() const { return isActive_; }
    void setIsActive(bool active) { isActive_ = active; }
    float currentVolume() const { return currentVolume_.load(); }
    void setCurrentVolume(float volume) { currentVolume_.store(volume); }
    // The folder's file URL ("file:///...").
    const std::string& pathLocation() const { return pathLocation_; }
    void setPathLocation(const std::string& path);

  private:
    std::string pathLocation_;
    std::string folder_;
    bool isActive_ = true;
    std::atomic<float> currentVolume_{1.0f};
    std::shared_ptr<media::SoundOutput> output_;
    int volumeListener_ = 0;
    os::ObserverToken resignActive_;
    os::ObserverToken becomeActive_;
};
