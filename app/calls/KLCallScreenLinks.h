#include "app/shell/KLCallingNotifications.h"
#pragma once
#include "app/shell/KLCallingNotifications.h"
// What the call screens ask of the parts of the application above them, as
#include "app/shell/KLCallingNotifications.h"
// a small interface that those parts implement and hand to
#include "app/shell/KLCallingNotifications.h"
// KLCallScreenLinks::setServices: the call coordinator's active call and
#include "app/shell/KLCallingNotifications.h"
// camera flip, the application delegate's main view (which the in-call
#include "app/shell/KLCallingNotifications.h"
// screen takes the place of while a call is shown), and the device's call
#include "app/shell/KLCallingNotifications.h"
// features and what an identity supports. The holder keeps the services without owning them; while
#include "app/shell/KLCallingNotifications.h"
// none are given there is no active call, no main view and no camera to flip, and the features are
#include "app/shell/KLCallingNotifications.h"
// the device's. Main thread only.
#include "app/shell/KLCallingNotifications.h"
//
#include "app/shell/KLCallingNotifications.h"
// The notification names the call screens post and follow are here too.
#include "app/shell/KLCallingNotifications.h"

#include <cstdint>
#include <memory>
#include <string>
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
namespace ui {
#include "app/shell/KLCallingNotifications.h"
class View;
#include "app/shell/KLCallingNotifications.h"
}  // namespace ui
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
class KLContact;
#include "app/shell/KLCallingNotifications.h"
class KLIdentity;
#include "app/shell/KLCallingNotifications.h"
class ZMediaCall;
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
namespace gfx {
#include "app/shell/KLCallingNotifications.h"
class Image;
#include "app/shell/KLCallingNotifications.h"
}  // namespace gfx
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
// Posted by the in-call screen (object: the screen) when its keypad has
#include "app/shell/KLCallingNotifications.h"
// been flipped in and out.
#include "app/shell/KLCallingNotifications.h"
inline constexpr const char* kKLKeypadDidAppearNotification = "keypadDidAppear";
#include "app/shell/KLCallingNotifications.h"
inline constexpr const char* kKLKeypadDidDisappearNotification = "keypadDidDisappear";
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
// Device-feature bits (UIDeviceKLAdditions::deviceFeatures).
#include "app/shell/KLCallingNotifications.h"
enum KLDeviceFeature : int32_t {
#include "app/shell/KLCallingNotifications.h"
    kKLDeviceFeatureVoice = 1,
#include "app/shell/KLCallingNotifications.h"
    kKLDeviceFeatureVideo = 2,
#include "app/shell/KLCallingNotifications.h"
    kKLDeviceFeatureCamera = 4,
#include "app/shell/KLCallingNotifications.h"
    kKLDeviceFeatureFrontCamera = 8,
#include "app/shell/KLCallingNotifications.h"
};
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
class KLCallScreenServices {
#include "app/shell/KLCallingNotifications.h"
  public:
#include "app/shell/KLCallingNotifications.h"
    virtual ~KLCallScreenServices() = default;
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
    // ---- the call coordinator ----
#include "app/shell/KLCallingNotifications.h"
    // The call the screens show and act on; null for none.
#include "app/shell/KLCallingNotifications.h"
    virtual std::shared_ptr<ZMediaCall> activeCall() {
        return nullptr;
    }
#include "app/shell/KLCallingNotifications.h"
    // Picks the other camera; the coordinator then tells the in-call screen
#include "app/shell/KLCallingNotifications.h"
    // which one it is (switchToFrontCamera / switchToRearCamera).
#include "app/shell/KLCallingNotifications.h"
    virtual void flipCamera() {}
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
    // ---- the application delegate ----
#include "app/shell/KLCallingNotifications.h"
    // The view installed in the window now (sign-in or tab bar); null for none.
#include "app/shell/KLCallingNotifications.h"
    virtual std::shared_ptr<ui::View> mainView() {
        return nullptr;
    }
#include "app/shell/KLCallingNotifications.h"
    // Takes the main view out of the window and puts `view` in its place.
#include "app/shell/KLCallingNotifications.h"
    virtual void replaceMainViewWith(const std::shared_ptr<ui::View>&) {}
#include "app/shell/KLCallingNotifications.h"
    // Takes `view` out and puts the main view back.
#include "app/shell/KLCallingNotifications.h"
    virtual void restoreMainViewAfter(const std::shared_ptr<ui::View>&) {}
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
    // ---- the address book ----
#include "app/shell/KLCallingNotifications.h"
    // The contact of a caller's messenger ID (the contact controller's,
#include "app/shell/KLCallingNotifications.h"
    // made when the address book has none).
#include "app/shell/KLCallingNotifications.h"
    virtual std::shared_ptr<KLContact> contactForCaller(const std::string& displayID);
#include "app/shell/KLCallingNotifications.h"
    // The contact's display image; null for none.
#include "app/shell/KLCallingNotifications.h"
    virtual std::shared_ptr<const gfx::Image> iconForContact(const KLContact& contact);
#include "app/shell/KLCallingNotifications.h"
    // Whether the identity supports the interaction (1 voice call, 2
#include "app/shell/KLCallingNotifications.h"
    // picture, 3 video call): the contact controller's answer.
#include "app/shell/KLCallingNotifications.h"
    virtual bool identitySupportsInteraction(const std::shared_ptr<KLIdentity>& identity,
#include "app/shell/KLCallingNotifications.h"
                                             int32_t kind);
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
    // ---- the device ----
#include "app/shell/KLCallingNotifications.h"
    // The device's call features (KLDeviceFeature bits).
#include "app/shell/KLCallingNotifications.h"
    virtual int32_t deviceFeatures();
#include "app/shell/KLCallingNotifications.h"
};
#include "app/shell/KLCallingNotifications.h"

#include "app/shell/KLCallingNotifications.h"
class KLCallScreenLinks {
#include "app/shell/KLCallingNotifications.h"
  public:
#include "app/shell/KLCallingNotifications.h"
    // Not owned; null for none.
#include "app/shell/KLCallingNotifications.h"
    static void setServices(std::weak_ptr<KLCallScreenServices> services);
#include "app/shell/KLCallingNotifications.h"
    // The services given, or a set that answers nothing.
#include "app/shell/KLCallingNotifications.h"
    static std::shared_ptr<KLCallScreenServices> services();
#include "app/shell/KLCallingNotifications.h"
    // The active call of the services, or null.
#include "app/shell/KLCallingNotifications.h"
    static std::shared_ptr<ZMediaCall> activeCall() {
        return services()->activeCall();
    }
#include "app/shell/KLCallingNotifications.h"
};
