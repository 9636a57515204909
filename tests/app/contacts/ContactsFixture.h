#pragma once
// The base of the contact-screen tests: the address-book fixture (a fresh
// store of the user "bob"), an offscreen host, the screens' services
// recorded by a fake, and a messenger backend (of the chat controller and
// the messenger connector) whose connection the test sets. Shared controllers and screens are let
// go after each test.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/model/controllers/KLDataCacheMessenger.h"
#include "app/shell/KLMessengerNetworkBackend.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace contactstest {

// Records what the screens ask of their neighbours.
class FakeServices : public KLContactsScreenServices {
  public:
    std::shared_ptr<KLIdentity> messengerMe() override { return me; }
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) override;
    bool performCapability(const std::string& capability,
                           const std::shared_ptr<KLIdentity>& identity) override;
    std::shared_ptr<KLIdentity> meOfConnectorForCapability(const std::string&) override {
        return me;
    }
    void makeVoiceCallFor(const std::string& id) override { calls.push_back("voice " + id); }
    void makeVideoCallFor(const std::string& id) override { calls.push_back("video " + id); }
    int32_t features() override { return featureBits; }
    std::unique_ptr<KLSwipeMenu> makeSwipeMenu() override;
    std::shared_ptr<ui::ViewController> newMessageScreen(
        KLAddChatViewControllerDelegate& delegate) override;
    void switchCurrentConversationToSMS() override { calls.push_back("sms switch"); }

    std::shared_ptr<KLIdentity> me;
    int32_t featureBits = 0;
    bool offersSwipeMenus = false;
    // Display images by raw ID.
    std::vector<std::pair<std::string, gfx::ImagePtr>> images;
    std::vector<std::string> imageRequests;
    std::vector<std::string> performed;
    std::vector<std::string> calls;
    KLAddChatViewControllerDelegate* pickerDelegate = nullptr;
};

// A swipe menu that only remembers what it was given.
class FakeSwipeMenu : public KLSwipeMenu {
  public:
    void setDelegate(KLSwipeMenuDelegate* d) override { delegate = d; }
    void setIdentity(const std::shared_ptr<KLIdentity>& i) override { identity = i; }
    std::shared_ptr<ui::View> view() override { return view_; }

    KLSwipeMenuDelegate* delegate = nullptr;
    std::shared_ptr<KLIdentity> identity;

  private:
    std::shared_ptr<ui::View> view_ = std::make_shared<ui::View>();
};

// The messenger backend: its connection is the test's to set; the
// buddy-list requests of the messenger connector are recorded, as
// "add <buddy> <group>", "info <buddy> <keys…>" and "remove <buddy> <group>".
class Backend : public KLMessengerNetworkBackend {
  public:
    bool isConnected() const override { return connected; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>&) override {}
    void sendResponse(bool, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void setPresence(int64_t, const std::string&) override {}
    void signIn() override {}
    void signOut(bool) override {}
    void removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                     const std::optional<std::string>& group) override;
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>&) override {
        return nullptr;
    }
    void setContactInfo(const os::Dictionary& info,
                        const std::shared_ptr<KLIdentity>& identity) override;
    void ignoreUser(const std::shared_ptr<KLIdentity>&) override {}
    void unignoreUser(const std::shared_ptr<KLIdentity>&) override {}
    void acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>&,
                                  const std::shared_ptr<KLIdentity>&) override {}
    void denyBuddyAuthorization(const std::shared_ptr<KLIdentity>&,
                                const std::shared_ptr<KLIdentity>&, const std::string&) override {}
    void addBuddy(const std::shared_ptr<KLIdentity>& buddy, const std::shared_ptr<KLIdentity>&,
                  const std::string& group, const std::string&,
                  const std::optional<os::Dictionary>& contactInfo) override;

    bool connected = false;
    std::vector<std::string> requests;
    // The address-book fields of the last buddy added.
    std::optional<os::Dictionary> addedInfo;
};

// A phone number with the label.
std::shared_ptr<KLIdentityTelephone> phone(const char* number, const char* label);

class ContactsFixture : public controllerstest::ControllersFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A visible key window showing `root`.
    std::shared_ptr<ui::Window> showController(std::shared_ptr<ui::ViewController> root);
    // A stored contact with the names and identities.
    std::shared_ptr<KLContact> addPerson(const char* first, const char* last,
                                         const KLIdentitySet& identities);
    // A messenger buddy with the availability, in the buddy-list group (stored).
    std::shared_ptr<KLIdentityIM> buddy(const std::string& id, int32_t availability,
                                        const std::string& group, const std::string& first = "");

    std::unique_ptr<ui::OffscreenHost> host;
    std::vector<std::shared_ptr<ui::Window>> windows;
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<Backend> backend;
    FakeSwipeMenu* lastSwipeMenu = nullptr;
};

}  // namespace contactstest
