#pragma once
// System sounds and vibration, as the platform's audio services offer
// them: a sound file is registered once and played by its id; vibration is
// the id SystemSoundIDVibrate. The sound layer of the program installs the
// player (setPlayer); until it does, playing reports false. The player
// tells when a play of a sound has ended (playbackFinished, from any
// thread); the sound's completion then runs on the main run loop.

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

using SystemSoundID = uint32_t;
inline constexpr SystemSoundID SystemSoundIDVibrate = 0x00000FFF;

class SystemSound {
  public:
    // Registers a sound file; 0 when the file does not exist.
    [[nodiscard]] static SystemSoundID createSystemSoundID(const std::string& path);
    // Also drops the sound's completion.
    static void disposeSystemSoundID(SystemSoundID id);
    // The registered path of `id` (empty for unknown ids and vibration).
    static std::string pathForSystemSoundID(SystemSoundID id);
    // Plays the sound (or vibrates) through the installed player; false
    // without one or for an unknown id.
    static bool playSystemSound(SystemSoundID id);
    static bool vibrate() { return playSystemSound(SystemSoundIDVibrate); }

    // Called on the main run loop each time a play of the sound has ended
    // (one completion per sound; a new one replaces the old).
    static void addSystemSoundCompletion(SystemSoundID id,
                                         std::function<void(SystemSoundID id)> completion);
    static void removeSystemSoundCompletion(SystemSoundID id);

    // The player: gets the id and the file's path (empty for vibration).
    static void setPlayer(std::function<void(SystemSoundID id, const std::string& path)> player);
    static bool hasPlayer();
    // For the player: a play of the sound has ended.
    static void playbackFinished(SystemSoundID id);
};

}  // namespace ui
