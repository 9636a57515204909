#pragma once
// The connector of the Zelvo messenger network: its identities are the
// user's buddies (KLIdentityZIM), delivered by the messenger backend; it
// starts the sign-in at launch, hands every messenger action to the
// backend, answers a buddy's whole contact information from the buddy
// list, and names the address of a buddy's avatar picture.
//
// The first connector of this class or a derived one that is made becomes
// the shared messenger connector (make connectors with make<T>()). The
// backend is given once for all messenger connectors; while none is
// given, nothing is sent and the connectors count as not connected.
// Main thread, except the data-source calls of an import (see KLConnectorIM).

#include <memory>
#include <optional>
#include <string>

#include "app/model/KLContactImageSource.h"
#include "app/shell/KLConnectorIM.h"
#include "app/shell/KLMessengerNetworkBackend.h"

// The built-in address of buddies' avatar pictures (a setting of the "URLs" table).
inline constexpr const char* kKLConnectorIMZelvoAvatarAddress =
    "https://img.msg.zelvo.com/v1/displayImage/avatar";

class KLConnectorIMZelvo : public KLConnectorIM, public KLContactImageSource {
  public:
    static std::string classTitle() { return "Zelvo! Instant Messenger"; }
    static const KLIdentityClass* classIdentityClass();

    // The shared messenger connector, made when there is none.
    static std::shared_ptr<KLConnectorIMZelvo> sharedZelvoIMController();
    // Forgets the shared connector (the next one made becomes it).
    static void dispose();
    // A new connector of the class; the first becomes the shared one.
    template <class T>
    static std::shared_ptr<T> make() {
        auto connector = std::make_shared<T>();
        adoptAsShared(connector);
        return connector;
    }

    static void setBackend(std::weak_ptr<KLMessengerNetworkBackend> backend);
    static std::shared_ptr<KLMessengerNetworkBackend> backend();

    // With a stored messenger user name: the own identity of that name, a
    // new self contact, and the sign-in.
    void startLoading() override;
    bool isConnected() const override;

    // ---- forwarded to the backend ----
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) override;
    void setPresence(int64_t presenceState, const std::string& message);
    void setContactInfo(const os::Dictionary& info, const std::shared_ptr<KLIdentity>& identity);
    void ignoreUser(const std::shared_ptr<KLIdentity>& identity);
    void unignoreUser(const std::shared_ptr<KLIdentity>& identity);
    void acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                  const std::shared_ptr<KLIdentity>& sender);
    void denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                const std::shared_ptr<KLIdentity>& sender,
                                const std::string& message);
    // Without a sender, the request comes from the self contact's messenger identity.
    void addBuddy(const std::shared_ptr<KLIdentity>& buddy, std::shared_ptr<KLIdentity> sender,
                  const std::string& group, const std::string& message,
                  const std::optional<os::Dictionary>& contactInfo);
    void removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                     const std::optional<std::string>& group);
    void sendResponse(bool accept, const std::shared_ptr<KLInstantMessageDocument>& document);
    void signOut(bool silent);

    // ---- KLConnector ----
    std::string title() const override { return classTitle(); }
    const KLIdentityClass* identityClass() const override { return classIdentityClass(); }

    // ---- KLContactDataSource ----
    // The buddy's entry of the buddy list, with the names of the identity
    // as delivered, that identity as the primary one, and it among the
    // other identities.
    std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    os::Value contactInformationValueForKey(const std::string& key,
                                            const std::shared_ptr<KLIdentity>& identity) override;
    // The buddies whose entry was modified after the date.
    KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date> date) override;

    // ---- KLContactImageSource ----
    // "<avatar address>?zids=<raw ID>" for a messenger identity; empty otherwise.
    std::string urlForIcon(os::Data* icon, const std::shared_ptr<KLIdentity>& identity) override;

  protected:
    // The own identity of the stored messenger user; false when none is stored.
    bool setMeFromStoredUser();

  private:
    static void adoptAsShared(const std::shared_ptr<KLConnectorIMZelvo>& connector);
};
