#pragma once
// What the status, sign-in and settings screens ask of the parts of the
// application above them, as one small interface that the application
// implements and hands to KLSettingsScreenLinks::setServices: the
// application delegate's switch to the tab-bar interface and its reset of
// all data, the tab bar (its selected tab and the screen on top of it,
// which modal forms are presented from), the calling front end (the SDK's
// log level and the voice-account screen of the settings tab), and the
// platform's image picker. The holder keeps the services without owning
// them; while none are given, or a service answers nothing, nothing is
// switched or reset, no voice-account screen opens, no picture can be
// taken or chosen, and forms are presented from the screen that opens them.
// Main thread only.

#include <functional>
#include <memory>

#include "platform/gfx/Image.h"

namespace ui {
class ViewController;
}  // namespace ui

class KLSettingsScreenServices {
  public:
    virtual ~KLSettingsScreenServices() = default;

    // ---- application delegate ----
    // Flips the window from the sign-in screen to the tab-bar interface,
    // then resets the contacts and starts the connectors.
    virtual void switchToMainUI() {}
    // Erases all user data and settings and signs out.
    virtual void resetAllDataAndSettings() {}

    // ---- tab bar ----
    // The index of the tab bar's selected tab; -1 for none.
    virtual int selectedTabIndex() { return -1; }
    // The visible screen of the selected tab; null for none.
    virtual ui::ViewController* visibleViewController() { return nullptr; }

    // ---- calling front end ----
    // The SDK's log level (0 everything, 6 no SDK logging).
    virtual void setSDKLogLevel(int) {}
    // A new voice-account screen (grouped), pushed from the settings tab;
    // null while the calling front end offers none.
    virtual std::shared_ptr<ui::ViewController> voiceAccountScreen() { return nullptr; }

    // ---- image picker ----
    virtual bool isCameraAvailable() { return false; }
    // Presents the picker (the camera, or the photo library) over
    // `presenter` with editing allowed; `picked` gets the edited (else the
    // original) picture, or null when the user cancelled. False when no
    // picker can be shown.
    virtual bool presentImagePicker(ui::ViewController&, bool camera,
                                    std::function<void(gfx::ImagePtr picked)>) {
        return false;
    }
};

class KLSettingsScreenLinks {
  public:
    // Not owned; null for none.
    static void setServices(std::weak_ptr<KLSettingsScreenServices> services);
    // The services given, or a set that answers nothing.
    static std::shared_ptr<KLSettingsScreenServices> services();
    // The screen a modal form is presented from: the visible screen of the
    // selected tab, else `fallback`.
    static ui::ViewController* presenter(ui::ViewController* fallback);
};
