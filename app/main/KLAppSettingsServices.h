#pragma once
// What the status, sign-in and settings screens ask of the application,
// answered by the application delegate of the moment (its switch to the
// tab bar, its reset, the tab bar's selected tab and visible screen) and
// the voice-account screen of the calling front end. The SDK's log level
// and the image picker answer nothing until they join. Main thread only.

class KLAppSettingsServices {
  public:
    // Hands the services to the settings screens (kept until uninstall).
    static void install();
    static void uninstall();
};
