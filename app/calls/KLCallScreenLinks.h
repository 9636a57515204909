#pragma once
// What the call screens ask of the parts of the application above them, as
// a small interface that those parts implement and hand to
// KLCallScreenLinks::setServices: the call coordinator's active call and
// camera flip, the application delegate's main view (which the in-call
// screen takes the place of while a call is shown), the calls the calls
// tab places, the display images of its history, and the device's call
// features and what an identity supports. The holder keeps the services
// without owning them; while none are given there is no active call, no
// main view, no camera to flip and no voice account, the calls go to the
// shared call coordinator, the images come from the image store and the
// messenger, and the features are the device's. Main thread only.
//
// The notification names the call screens post and follow are here too.

#include <cstdint>
#include <memory>
#include <string>

#include "app/model/UIDevice+KLAdditions.h"
#include "app/shell/KLCallingNotifications.h"

namespace ui {
class View;
}  // namespace ui

class KLContact;
class KLIdentity;
class ZMediaAccount;
class ZMediaCall;

namespace gfx {
class Image;
}  // namespace gfx

// Posted by the in-call screen (object: the screen) when its keypad has
// been flipped in and out.
inline constexpr const char* kKLKeypadDidAppearNotification = "keypadDidAppear";
inline constexpr const char* kKLKeypadDidDisappearNotification = "keypadDidDisappear";

class KLCallScreenServices {
  public:
    virtual ~KLCallScreenServices() = default;

    // ---- the call coordinator ----
    // The call the screens show and act on; null for none.
    virtual std::shared_ptr<ZMediaCall> activeCall() { return nullptr; }
    // Picks the other camera; the coordinator then tells the in-call screen
    // which one it is (switchToFrontCamera / switchToRearCamera).
    virtual void flipCamera() {}

    // ---- the application delegate ----
    // The view installed in the window now (sign-in or tab bar); null for none.
    virtual std::shared_ptr<ui::View> mainView() { return nullptr; }
    // Takes the main view out of the window and puts `view` in its place.
    virtual void replaceMainViewWith(const std::shared_ptr<ui::View>&) {}
    // Takes `view` out and puts the main view back.
    virtual void restoreMainViewAfter(const std::shared_ptr<ui::View>&) {}

    // ---- the address book ----
    // The contact of a caller's messenger ID (the contact controller's,
    // made when the address book has none).
    virtual std::shared_ptr<KLContact> contactForCaller(const std::string& displayID);
    // The contact of an identity (the contact controller's, made when the
    // address book has none).
    virtual std::shared_ptr<KLContact> contactForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    // The contact's display image; null for none.
    virtual std::shared_ptr<const gfx::Image> iconForContact(const KLContact& contact);
    // Whether the identity supports the interaction (1 voice call, 2
    // picture, 3 video call): the contact controller's answer.
    virtual bool identitySupportsInteraction(const std::shared_ptr<KLIdentity>& identity,
                                             int32_t kind);

    // ---- the calls tab ----
    // The call coordinator's calls (KLMediaControllerDelegate), which
    // refuses what it cannot place and reports why. The voice and video
    // calls name the user's own ID to call from ("" for the default).
    virtual void makePstnCallFor(const std::string& number);
    virtual void makeVoiceCallFor(const std::string& userID, const std::string& localID);
    virtual void makeVideoCallFor(const std::string& userID, const std::string& localID);
    // The user's voice account, whose balance the dial pad shows (the
    // media controller's); null for none.
    virtual std::shared_ptr<ZMediaAccount> userAccount();
    // A partner's display image from the image store's memory alone
    // (`cached`: whether the store knows the identity at all), and the
    // image the messenger has (which may start a download); null for none.
    virtual std::shared_ptr<const gfx::Image> displayImageFromMemory(
        const std::shared_ptr<KLIdentity>& identity, bool* cached);
    virtual std::shared_ptr<const gfx::Image> displayImageForIdentity(
        const std::shared_ptr<KLIdentity>& identity);

    // ---- the device ----
    // The device's call features (kKLDeviceFeature bits).
    virtual int32_t deviceFeatures();
};

class KLCallScreenLinks {
  public:
    // Not owned; null for none.
    static void setServices(std::weak_ptr<KLCallScreenServices> services);
    // The services given, or a set that answers nothing.
    static std::shared_ptr<KLCallScreenServices> services();
    // The active call of the services, or null.
    static std::shared_ptr<ZMediaCall> activeCall() { return services()->activeCall(); }
};
