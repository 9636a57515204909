#pragma once
// The user's own availability as the status screens set it: stored in the
// preferences, sent to the messenger with the current status text, and
// announced (selfStatusDidChangeNotification). Main thread.

#include <cstdint>

class KLSettingsPresence {
  public:
    // 1 available, 3 busy, 6 invisible.
    static void setPresenceState(int64_t state);
};
