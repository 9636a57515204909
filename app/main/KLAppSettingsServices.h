#pragma once
// What the status, sign-in and settings screens ask of the application,
// answered by the application delegate of the moment (its switch to the
// tab bar, its reset, the tab bar's selected tab and visible screen) and
// the calling front end (the voice-account screen, the SDK's log level)
// and the platform's picker of pictures, dismissed before the screen
// hears what was picked. Main thread only.

class KLAppSettingsServices {
  public:
    // Hands the services to the settings screens (kept until uninstall).
    static void install();
    static void uninstall();
};
