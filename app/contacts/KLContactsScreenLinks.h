#pragma once
// What the contact screens ask of the parts of the application beside and
// above them, as small interfaces that those parts implement and hand to
// KLContactsScreenLinks::setServices: the messenger backend's display
// images, the connectors (the user's own messenger identity, acting on an
// identity through the connector of a capability), the calling front end
// (voice and video calls, the swipe menu of call and message buttons, the
// features feed) and the screens the contact screens open without owning
// them (the new-message recipient picker, the conversation screen's switch
// to text messages, the availability bar, the my-status screen). The holder keeps the services
// without owning them; while none are given, or a service answers nothing,
// no image is shown, no identity is the user's own, no call is placed and
// no such screen opens. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/KLBackendIMZelvo+DisplayImages.h"
#include "platform/gfx/Image.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Object.h"
#include "platform/os/Value.h"
#include "platform/ui/Types.h"

namespace ui {
class View;
class ViewController;
}  // namespace ui

class KLContact;
class KLIdentity;

// KLDisplayImageDidChangeNotification (KLBackendIMZelvo+DisplayImages.h) is
// posted on the main thread when an identity's display image arrived or
// changed (object: the identity; user info "image": a KLImageObject), and
// for each identity whose display image was reset (object: the identity).
inline constexpr const char* kKLBackendIMZelvoDisplayImageUpdateNotification =
    "KLBackendIMZelvoDisplayImageUpdateNotification";
inline constexpr const char* kKLDisplayImageUserInfoImageKey = "image";
// Posted by the messenger connector once it is connected.
inline constexpr const char* kKLConnectorIMZelvoConnectedSuccessfully =
    "connectorIMZelvoConnectedSuccessfully";
// Posted by the settings screens when the contacts sort order changed.
inline constexpr const char* KLContactsSortOrderChangedNotification =
    "KLContactsSortOrderChangedNotification";

// An image carried in a notification's user info.
class KLImageObject : public os::Object {
  public:
    explicit KLImageObject(gfx::ImagePtr image) : image_(std::move(image)) {}
    const gfx::ImagePtr& image() const { return image_; }
    // The image under `key` of the user info, or null.
    static gfx::ImagePtr imageInUserInfo(const os::Dictionary& userInfo, const std::string& key);

  private:
    gfx::ImagePtr image_;
};

// What a swipe menu tells the screen it lies over, each on the main loop's
// pass after its button was pressed.
class KLSwipeMenuDelegate {
  public:
    virtual ~KLSwipeMenuDelegate() = default;
    virtual void pictureButtonPressed() = 0;
    virtual void voiceButtonPressed() = 0;
    virtual void smsButtonPressed() = 0;
    virtual void videoButtonPressed() = 0;
};

// The calling front end's menu of picture, voice, text-message and video
// buttons that a list lays over a row.
class KLSwipeMenu {
  public:
    virtual ~KLSwipeMenu() = default;
    virtual void setDelegate(KLSwipeMenuDelegate* delegate) = 0;
    // The remote identity whose buttons it shows.
    virtual void setIdentity(const std::shared_ptr<KLIdentity>& identity) = 0;
    virtual std::shared_ptr<ui::View> view() = 0;
};

// The new-message recipient picker's report to the screen that opened it.
class KLAddChatViewControllerDelegate {
  public:
    virtual ~KLAddChatViewControllerDelegate() = default;
    virtual void addChatViewControllerDismissAnimated(ui::ViewController& picker,
                                                      bool animated) = 0;
    // The picked identity; null when none was picked.
    virtual void addChatViewControllerBeginChatWithIdentity(
        ui::ViewController& picker, const std::shared_ptr<KLIdentity>& identity) = 0;
};

class KLContactsScreenServices {
  public:
    virtual ~KLContactsScreenServices() = default;

    // ---- messenger backend and connectors ----
    // The messenger connector's own identity; null while there is none.
    virtual std::shared_ptr<KLIdentity> messengerMe() { return nullptr; }
    // The backend's display image of the identity (starting its download
    // when missing or expired); null for none.
    virtual gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>&) {
        return nullptr;
    }
    // Acts on the identity through the connector that serves the
    // capability; false when no connector serves it.
    virtual bool performCapability(const std::string&, const std::shared_ptr<KLIdentity>&) {
        return false;
    }
    // The own identity of the connector that serves the capability; null for none.
    virtual std::shared_ptr<KLIdentity> meOfConnectorForCapability(const std::string&) {
        return nullptr;
    }

    // ---- calling front end ----
    virtual void makeVoiceCallFor(const std::string&) {}
    virtual void makeVideoCallFor(const std::string&) {}
    // The features feed's bits; 1: paid outbound calling.
    virtual int32_t features() { return 0; }
    // A new swipe menu; null: the lists have none.
    virtual std::unique_ptr<KLSwipeMenu> makeSwipeMenu() { return nullptr; }

    // ---- screens beside the contact screens ----
    // The new-message recipient picker telling `delegate` (not owned).
    virtual std::shared_ptr<ui::ViewController> newMessageScreen(KLAddChatViewControllerDelegate&) {
        return nullptr;
    }
    // Turns the conversation screen on top to text messages.
    virtual void switchCurrentConversationToSMS() {}
    // The availability bar of a list screen, of `frame`; null for none.
    virtual std::shared_ptr<ui::View> makeAvailabilityBar(const ui::Rect&) { return nullptr; }
    // The list screen that shows `bar` came on screen.
    virtual void availabilityBarDidAppear(ui::ViewController&, const std::shared_ptr<ui::View>&) {}
    // The shared my-status screen set not to show its presence section (the
    // own display image, from contact editing); null for none.
    virtual std::shared_ptr<ui::ViewController> myStatusScreen() { return nullptr; }
};

class KLContactsScreenLinks {
  public:
    // Not owned; null for none.
    static void setServices(std::weak_ptr<KLContactsScreenServices> services);
    // The services given, or a set that answers nothing.
    static std::shared_ptr<KLContactsScreenServices> services();
    // The contact is the user's own: the contact controller's contact of
    // the messenger connector's own identity.
    static bool isUsersOwnContact(const KLContact& contact);
    // The observers of a screen that shows display images: `changed` for
    // KLDisplayImageDidChangeNotification, `updated` for the backend's
    // kKLBackendIMZelvoDisplayImageUpdateNotification.
    static std::vector<os::ObserverToken> observeDisplayImages(
        std::function<void(const os::Notification&)> changed,
        std::function<void(const os::Notification&)> updated);
};
