/*
 * Carries out what the settings screens ask of the rest of the application: switching to the main
 * view, erasing data, finding the visible screen, and picking a picture. One object without state
 * of its own serves them, handed over by install() and withdrawn by uninstall(). The application
 * delegate is looked up anew on each request, so requests made while there is none do nothing or
 * answer with -1 or null.
 */
#include "app/main/KLAppSettingsServices.h"

#include <memory>

#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/mediakit/ZMediaController.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLApplicationDelegate.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace {

class AppSettingsServices : public KLSettingsScreenServices {
  public:
    void switchToMainUI() override {
        if (auto* app = KLApplicationDelegate::current()) {
            app->switchToMainUI();
        }
    }
    void resetAllDataAndSettings() override {
        if (auto* app = KLApplicationDelegate::current()) {
            app->resetAllDataAndSettings();
        }
    }
    int selectedTabIndex() override {
        auto* tabs = tabBar();
        // Without a tab bar the answer is -1, which cannot be mistaken for the first tab, 0.
        return tabs != nullptr ? tabs->selectedIndex() : -1;
    }
    ui::ViewController* visibleViewController() override {
        auto* tabs = tabBar();
        if (tabs == nullptr) {
            return nullptr;
        }
        auto* selected = tabs->selectedViewController();
        // A tab holding a navigation controller answers with the screen visible inside it, another
        // tab with its own controller. A null selection fails the cast and is returned as null.
        if (auto* navigation = dynamic_cast<ui::NavigationController*>(selected)) {
            return navigation->visibleViewController();
        }
        return selected;
    }
    std::shared_ptr<ui::ViewController> voiceAccountScreen() override {
        return std::make_shared<ZVoiceAccountTableViewController>(ui::TableViewStyle::Grouped);
    }
    void setSDKLogLevel(int level) override {
        ZMediaController::sharedController()->setLogLevel(level);
    }

    bool isCameraAvailable() override {
        return ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::Camera);
    }
    // The platform's picker of pictures over the presenter; once it is
    // dismissed, `picked` gets the picture, or null on Cancel.
    bool presentImagePicker(ui::ViewController& presenter, bool camera,
                            std::function<void(gfx::ImagePtr picked)> picked) override {
        const auto type =
            camera ? ui::ImagePickerSourceType::Camera : ui::ImagePickerSourceType::PhotoLibrary;
        // Checked before anything is built: on false no picker appears and `picked` is not called.
        if (!ui::ImagePickerController::isSourceTypeAvailable(type)) {
            return false;
        }
        auto picker = std::make_shared<ui::ImagePickerController>(type);
        picker->setMediaTypes({ui::kImagePickerMediaTypeImage});
        picker->setAllowsEditing(true);
        // Held weakly so that the picker's handler does not keep the presenter alive.
        std::weak_ptr<ui::ViewController> weakPresenter = presenter.weak_from_this();
        picker->setFinishHandler(
            [weakPresenter, picked](ui::ImagePickerController&, const ui::ImagePickerMedia* m) {
                // The image is taken out now, so the deferred step holds its own reference and
                // does not need `m` after this handler returns.
                gfx::ImagePtr image = m ? m->originalImage : nullptr;
                // After the tap's action has returned: the picker goes, then
                // the screen hears what was picked.
                os::RunLoop::main().performSoon([weakPresenter, picked, image] {
                    // If the presenter has gone by then, the dismissal is skipped but `picked`
                    // still runs, so the callback must not assume that the screen exists.
                    if (auto p = weakPresenter.lock()) {
                        p->dismissModalViewControllerAnimated(true);
                    }
                    if (picked) {
                        picked(image);
                    }
                });
            });
        presenter.presentModalViewController(picker, true);
        return true;
    }

  private:
    static ui::TabBarController* tabBar() {
        auto* app = KLApplicationDelegate::current();
        return app != nullptr ? app->tabBarController() : nullptr;
    }
};

// A static inside a function is made at first use, so it does not depend on the order in which
// other files' globals are set up.
std::shared_ptr<AppSettingsServices>& installedSettingsServices() {
    static std::shared_ptr<AppSettingsServices> services;
    return services;
}

}  // namespace

void KLAppSettingsServices::install() {
    // A repeated install() keeps the same object and just registers it again.
    if (!installedSettingsServices()) {
        installedSettingsServices() = std::make_shared<AppSettingsServices>();
    }
    KLSettingsScreenLinks::setServices(installedSettingsServices());
}

void KLAppSettingsServices::uninstall() {
    // The links are cleared before the reference here is dropped, so they are not left naming an
    // object that this function has released.
    KLSettingsScreenLinks::setServices({});
    installedSettingsServices().reset();
}
