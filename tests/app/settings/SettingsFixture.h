#pragma once
// The base of the settings-screen tests: the messenger backend's traffic
// fixture (the network stand-in in the test's process with alice, bob and
// carol), the report endpoints of the stand-in in the "URLs" table, an
// offscreen host, the network reported reachable, the screens' services
// recorded by a fake, and the shared backend linked to the model as the
// application links it. Shared screens and controllers are let go after
// each test.

#include <memory>
#include <string>
#include <vector>

#include "app/settings/KLSettingsScreenLinks.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/app/shell/BackendTrafficFixture.h"

namespace settingstest {

// The availability rows' dots.
inline const std::vector<std::string> kAvailabilityDots = {"availability_indicator_available.png",
                                                           "availability_indicator_busy.png",
                                                           "availability_indicator_invisible.png"};

class FakeSettingsServices : public KLSettingsScreenServices {
  public:
    void switchToMainUI() override { calls.push_back("switchToMainUI"); }
    void resetAllDataAndSettings() override { calls.push_back("reset"); }
    void setSDKLogLevel(int level) override {
        calls.push_back("log level " + std::to_string(level));
    }
    std::shared_ptr<ui::ViewController> voiceAccountScreen() override { return voiceScreen; }
    bool isCameraAvailable() override { return camera; }
    bool presentImagePicker(ui::ViewController&, bool fromCamera,
                            std::function<void(gfx::ImagePtr)> picked) override {
        calls.push_back(fromCamera ? "picker camera" : "picker library");
        pick = std::move(picked);
        return true;
    }

    std::vector<std::string> calls;
    std::shared_ptr<ui::ViewController> voiceScreen;
    bool camera = false;
    std::function<void(gfx::ImagePtr)> pick;
};

class SettingsFixture : public backendtest::BackendTrafficFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The shared backend signed in as the user, linked to the model.
    std::shared_ptr<KLBackendIMZelvo> signInShared(const std::string& user);
    // A visible key window showing `root`.
    std::shared_ptr<ui::Window> showController(std::shared_ptr<ui::ViewController> root);
    // Pumps until the stand-in has a request to `path` (beyond `already`)
    // with its body.
    [[nodiscard]] bool waitForRequestTo(const std::string& path, size_t already = 0);
    // The one alert view on screen as "title|message", and taps its button.
    std::string topAlert() const;
    [[nodiscard]] bool tapAlertButton(const std::string& title);
    // Puts the application's own images of those names in the test's bundle.
    void copyImagesIntoBundle(const std::vector<std::string>& names);
    // The names of the section's rows whose icon does not stand clear
    // inside the group's border (the cell's content view), as laid out.
    std::vector<std::string> iconsOnTheBorder(ui::TableView& table, int section);

    std::unique_ptr<ui::OffscreenHost> host;
    std::vector<std::shared_ptr<ui::Window>> windows;
    std::shared_ptr<FakeSettingsServices> settings;
};

}  // namespace settingstest
