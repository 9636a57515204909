#pragma once
// os::Locale: the user's region format, the locale that dates and times are
// written in, and the notice of its change.
//
// At start the region format is the environment's (LC_ALL, LC_TIME, LANG,
// the first set; "C" when none is). Where the desktop's locale service runs
// (the system bus's org.freedesktop.locale1), a change of the locale it
// reports replaces it: its LC_TIME, else its LANG. Each change of the name
// posts kCurrentLocaleDidChangeNotification (no object) on the main run
// loop; whoever shows dates observes it and writes them again.
//
//   os::Locale::startWatchingSystem();     // at start-up: true when a service is watched
//   os::Locale::currentName();             // "de_DE.UTF-8"
//
// Only reports of the bus name's current owner are taken, and only names a
// locale can have (letters, digits, '_', '-', '.', '@'). Any thread.

#include <string>
#include <vector>

namespace os {

inline constexpr const char* kCurrentLocaleDidChangeNotification =
    "kCurrentLocaleDidChangeNotification";

class Locale {
  public:
    // The region format's locale name now.
    static std::string currentName();
    // The locale service's settings ("LANG=de_DE.UTF-8", "LC_TIME=...") as
    // it reports them: takes LC_TIME, else LANG; settings without either,
    // or with a name a locale cannot have, change nothing. Returns whether
    // the name changed (and the notice was posted).
    static bool systemLocaleChanged(const std::vector<std::string>& settings);

    // Starts listening to the locale service on the system bus (the
    // address DBUS_SYSTEM_BUS_ADDRESS names, else the standard one) on a
    // thread of its own; false, logged, when there is no bus to listen on.
    // A second start while listening does nothing and gives true.
    static bool startWatchingSystem();
    // Stops listening (bounded: within a quarter of a second).
    static void stopWatchingSystem();

    // Back to the environment's name, as at start (tests).
    static void resetToEnvironment();
};

}  // namespace os
