// The gallery's entries for the status, sign-in and settings screens, over
// a signed-in user "gallery" of its own (connected, available, with a
// status message) and no network: the screens are shown, nothing is sent.

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/store/KLDataCache.h"
#include "app/settings/KLAbuseCategoriesViewController.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLMyStatusTableViewController.h"
#include "app/settings/KLNameOrderingTableViewController.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "app/settings/KLSettingsLegalViewController.h"
#include "app/settings/KLSettingsPrivacyViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/settings/KLSettingsTabTableViewController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "platform/os/Reachability.h"
#include "tools/gallery/GalleryEntries.h"

namespace gallery {

namespace {

class ConnectedBackend : public KLMessengerBackend {
  public:
    bool isConnected() const override { return true; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>&) override {}
    void sendResponse(bool, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void setPresence(int64_t, const std::string&) override {}
    void signIn() override {}
};

// A list screen with the availability bar at its top, in one mode.
class BarScreen : public ui::ViewController {
  public:
    explicit BarScreen(int mode) : mode_(mode) { setTitle("Availability Bar"); }
    void viewWillAppear(bool animated) override {
        ui::ViewController::viewWillAppear(animated);
        if (!bar_) {
            bar_ = KLAvailabilityBarController::makeBar(ui::Rect(0, 0, 320, 33));
            view()->setBackgroundColor(ui::Color::colorWithWhite(1));
            view()->addSubview(bar_);
        }
        auto bars = KLAvailabilityBarController::sharedController();
        bars->hostDidAppear(this, bar_);
        bars->setMode(mode_);
    }
    void viewWillDisappear(bool animated) override {
        ui::ViewController::viewWillDisappear(animated);
        auto bars = KLAvailabilityBarController::sharedController();
        bars->cancelSetStatusMessage();
        bars->hostDidAppear(nullptr, nullptr);
    }

  private:
    int mode_;
    std::shared_ptr<KLAvailabilityBar> bar_;
};

struct SettingsSample {
    std::shared_ptr<KLVolatileContactPreferences> preferences =
        std::make_shared<KLVolatileContactPreferences>();
    std::shared_ptr<ConnectedBackend> backend = std::make_shared<ConnectedBackend>();
};

std::unique_ptr<SettingsSample>& heldSettingsSample() {
    static std::unique_ptr<SettingsSample> sample;
    return sample;
}

void settingsSample() {
    if (heldSettingsSample()) {
        return;
    }
    heldSettingsSample() = std::make_unique<SettingsSample>();
    // The gallery talks to no server: the sign-in screen is shown as on a
    // device that is online.
    os::Reachability::setProbe(
        [](const std::string&) { return static_cast<uint32_t>(os::kReachabilityFlagsReachable); });
    KLContactPreferences::setShared(heldSettingsSample()->preferences);
    KLDataCache::setUserNameProvider([] { return std::string("gallery"); });
    KLConnectorIMZelvo::sharedZelvoIMController()->setMe(
        std::dynamic_pointer_cast<KLIdentityIM>(KLIdentityZIM::identityWithIdentifier("gallery")));
    auto chats = KLChatController::sharedController();
    chats->setBackend(heldSettingsSample()->backend);
    heldSettingsSample()->preferences->setObject(os::Value(int64_t{1}),
                                                 kKLChatPresenceStatePreference);
    chats->setSelfStatusMessage(KLStatusMessage("Writing the gallery"));
}

template <class T, class... A>
Entry pushed(const char* name, A... args) {
    return {name, [args...](ui::NavigationController& nav, bool animated) {
                settingsSample();
                nav.pushViewController(std::make_shared<T>(args...), animated);
            }};
}

}  // namespace

std::vector<Entry> settingsEntries() {
    return {
        pushed<KLAccountSettingsViewController>("Sign In"),
        pushed<KLSettingsTabTableViewController>("Settings Tab"),
        pushed<BarScreen>("Availability Bar", 4),
        pushed<BarScreen>("Availability Bar Editor", 6),
        pushed<KLMyStatusTableViewController>("My Status"),
        {"Report Abuse",
         [](ui::NavigationController& nav, bool animated) {
             settingsSample();
             auto report = std::make_shared<KLReportAbuseViewController>();
             report->setReportee(KLIdentityZIM::identityWithIdentifier("spammer42"));
             nav.pushViewController(report, animated);
         }},
        pushed<KLAbuseCategoriesViewController>("Type of Abuse", int64_t{2}),
        pushed<KLSettingsReportProblemViewController>("Report Problem"),
        pushed<KLSettingsPrivacyViewController>("Privacy"),
        pushed<KLNameOrderingTableViewController>("Sort Order", int64_t{0}),
        pushed<KLSettingsLegalViewController>("Legal"),
    };
}

void disposeSettingsEntries() {
    if (!heldSettingsSample()) {
        return;
    }
    KLAvailabilityBarController::dispose();
    KLChatController::dispose();
    KLConnectorIMZelvo::dispose();
    KLDataCache::setUserNameProvider(nullptr);
    KLContactPreferences::setShared(nullptr);
    os::Reachability::setProbe(nullptr);
    heldSettingsSample().reset();
}

}  // namespace gallery
