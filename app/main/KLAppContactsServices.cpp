#include "app/main/KLAppContactsServices.h"

#include "app/calls/KLSwipeMenuViewController.h"
#include "app/chat/KLAddChatViewController.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLMyStatusTableViewController.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMZelvo.h"

namespace {

class AppContactsServices : public KLContactsScreenServices {
  public:
    std::shared_ptr<KLIdentity> messengerMe() override {
        return KLConnectorController::sharedController()->messengerMe();
    }
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) override {
        auto backend = KLConnectorIMZelvo::backend();
        return backend ? backend->displayImageForIdentity(identity) : nullptr;
    }
    bool performCapability(const std::string& capability,
                           const std::shared_ptr<KLIdentity>& identity) override {
        auto connector =
            KLConnectorController::sharedController()->connectorForCapability(capability);
        if (!connector) {
            return false;
        }
        connector->performCapability(capability, identity);
        return true;
    }
    std::shared_ptr<KLIdentity> meOfConnectorForCapability(const std::string& capability) override {
        auto connector =
            KLConnectorController::sharedController()->connectorForCapability(capability);
        if (auto im = std::dynamic_pointer_cast<KLConnectorIM>(connector)) {
            return im->me();
        }
        if (auto sms = std::dynamic_pointer_cast<KLConnectorSMS>(connector)) {
            return sms->me();
        }
        return nullptr;
    }
    void makeVoiceCallFor(const std::string& userID) override {
        KLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(userID);
    }
    void makeVideoCallFor(const std::string& userID) override {
        KLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(userID);
    }
    int32_t features() override { return KLFeaturesManager::sharedManager()->features(); }
    std::shared_ptr<ui::ViewController> newMessageScreen(
        KLAddChatViewControllerDelegate& delegate) override {
        auto picker = std::make_shared<KLAddChatViewController>();
        picker->setDelegate(&delegate);
        return picker;
    }
    std::unique_ptr<KLSwipeMenu> makeSwipeMenu() override {
        return KLSwipeMenuViewController::makeSwipeMenu();
    }
    std::shared_ptr<ui::View> makeAvailabilityBar(const ui::Rect& frame) override {
        return KLAvailabilityBarController::makeBar(frame);
    }
    void availabilityBarDidAppear(ui::ViewController& host,
                                  const std::shared_ptr<ui::View>& bar) override {
        KLAvailabilityBarController::sharedController()->hostDidAppear(&host, bar);
    }
    std::shared_ptr<ui::ViewController> myStatusScreen() override {
        auto screen = KLMyStatusTableViewController::sharedController();
        screen->setShowPresenceSection(false);
        return screen;
    }
};

std::shared_ptr<AppContactsServices>& installedContactsServices() {
    static std::shared_ptr<AppContactsServices> services;
    return services;
}

}  // namespace

void KLAppContactsServices::install() {
    if (!installedContactsServices()) {
        installedContactsServices() = std::make_shared<AppContactsServices>();
    }
    KLContactsScreenLinks::setServices(installedContactsServices());
}

void KLAppContactsServices::uninstall() {
    KLContactsScreenLinks::setServices({});
    installedContactsServices().reset();
}
