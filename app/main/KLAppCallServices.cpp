#include "app/main/KLAppCallServices.h"

#include "app/calls/KLCallScreenLinks.h"
#include "app/calls/KLMediaCallViewController.h"
#include "app/main/KLAppDelegate.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaCallScreen.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/model/controllers/KLConnectorAppleAB.h"
#include "app/shell/KLApplicationDelegate.h"
#include "app/shell/KLConnectorController.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/TabBarController.h"

namespace {

// The coordinator's in-call screen: the call screens' own, told what the
// coordinator tells it.
class CallScreen : public KLMediaCallScreen {
  public:
    void showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) override {
        screen_->showOutgoingCallViewFor(call);
    }
    void showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call) override {
        screen_->showIncomingCallViewFor(call);
    }
    void showLocalNotificationFor(const std::shared_ptr<ZMediaCall>& call) override {
        screen_->showLocalNotificationFor(call);
    }
    void continueIncomingCall(const std::shared_ptr<ZMediaCall>& call) override {
        screen_->continueIncomingCall(call);
    }
    void startShowingActiveCall() override { screen_->startShowingActiveCall(); }
    void dismissCallView() override { screen_->dismissCallView(); }
    void switchToFrontCameraWithAnimation(bool animated) override {
        screen_->switchToFrontCameraWithAnimation(animated);
    }
    void switchToRearCameraWithAnimation(bool animated) override {
        screen_->switchToRearCameraWithAnimation(animated);
    }

  private:
    std::shared_ptr<KLMediaCallViewController> screen_ = KLMediaCallViewController::create();
};

// The call screens' services: the coordinator's call and cameras, the
// application delegate's main view.
class CallScreenServices : public KLCallScreenServices {
  public:
    std::shared_ptr<ZMediaCall> activeCall() override {
        return KLMediaControllerDelegate::sharedDelegate()->activeCall();
    }
    void flipCamera() override { KLMediaControllerDelegate::sharedDelegate()->flipCamera(); }
    std::shared_ptr<ui::View> mainView() override {
        KLApplicationDelegate* delegate = KLApplicationDelegate::current();
        return delegate ? delegate->mainView() : nullptr;
    }
    void replaceMainViewWith(const std::shared_ptr<ui::View>& view) override {
        if (KLApplicationDelegate* delegate = KLApplicationDelegate::current()) {
            delegate->replaceMainViewWith(view);
        }
    }
    void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override {
        if (KLApplicationDelegate* delegate = KLApplicationDelegate::current()) {
            delegate->restoreMainViewAfter(view);
        }
    }
};

// The address book's choice of a telephone call through the service.
class AddressBookCalls : public KLConnectorAppleABLinks {
  public:
    int64_t features() override { return KLFeaturesManager::sharedManager()->features(); }
    void makePstnCallFor(const std::string& number) override {
        KLMediaControllerDelegate::sharedDelegate()->makePstnCallFor(number);
    }
    ui::TabBar* tabBar() override {
        KLApplicationDelegate* delegate = KLApplicationDelegate::current();
        ui::TabBarController* tabs = delegate ? delegate->tabBarController() : nullptr;
        return tabs ? &tabs->tabBar() : nullptr;
    }
};

std::shared_ptr<CallScreenServices>& screenServices() {
    static std::shared_ptr<CallScreenServices> services;
    return services;
}

std::shared_ptr<AddressBookCalls>& addressBookCalls() {
    static std::shared_ptr<AddressBookCalls> links;
    return links;
}

}  // namespace

void KLAppCallServices::install() {
    if (!screenServices()) {
        screenServices() = std::make_shared<CallScreenServices>();
    }
    KLCallScreenLinks::setServices(screenServices());
    KLMediaControllerDelegate::setStandardCallScreenMaker(
        [] { return std::make_shared<CallScreen>(); });
}

void KLAppCallServices::uninstall() {
    // The coordinator's in-call screen is a screen of the windows: it goes
    // with them, not at the end of the process after the window list.
    KLMediaControllerDelegate::dispose();
    KLMediaControllerDelegate::setStandardCallScreenMaker(nullptr);
    KLCallScreenLinks::setServices({});
    screenServices().reset();
    addressBookCalls().reset();
}

void KLAppCallServices::linkAddressBookCalls() {
    if (!addressBookCalls()) {
        addressBookCalls() = std::make_shared<AddressBookCalls>();
    }
    for (const auto& connector : KLConnectorController::sharedController()->loadedConnectors()) {
        if (auto book = std::dynamic_pointer_cast<KLConnectorAppleAB>(connector)) {
            book->setLinks(addressBookCalls());
        }
    }
}

void KLAppCallServices::linkLocalNotifications(KLAppDelegate& delegate) {
    std::weak_ptr<KLAppDelegate> weak = delegate.weak_from_this();
    ui::LocalNotifications::shared().setOpenHandler([weak](const ui::LocalNotification& notice) {
        if (const std::shared_ptr<KLAppDelegate> d = weak.lock()) {
            d->didReceiveLocalNotification(notice.userInfo);
        }
    });
}

void KLAppCallServices::unlinkLocalNotifications() {
    ui::LocalNotifications::shared().setOpenHandler(nullptr);
}
