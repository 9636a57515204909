#pragma once
// The connector of text messages to mobile phones, which the messenger
// service delivers: its identities are telephone numbers. It answers the
// user's own text-message identity, hands text messages to the messenger
// backend, opens the conversation of a telephone identity, and takes part
// in contact import as an asynchronous source that contributes nothing of
// its own (it never informs its delegate). Main thread only.

#include <memory>
#include <string>

#include "app/model/KLContactAsynchronousDataSource.h"
#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/model/controllers/KLConnector.h"

class KLIdentityTelephone;
class KLInstantMessage;

class KLConnectorSMS : public KLConnector, public KLContactAsynchronousDataSource {
  public:
    static std::string classTitle() { return "SMS"; }
    static const KLIdentityClass* classIdentityClass();

    // The one connector, made on first use; dispose() lets it go.
    static std::shared_ptr<KLConnectorSMS> sharedConnector();
    static void dispose();

    KLConnectorSMS();

    // Where text messages go; not owned.
    void setBackend(std::weak_ptr<KLMessengerBackend> backend) { backend_ = std::move(backend); }

    // The user's own text-message identity: the number "0" labelled
    // "mobile", made on first use and kept.
    std::shared_ptr<KLIdentityTelephone> me();
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message);
    // kKLCapabilitySendInstantMessage opens the chat of the identity's contact.
    void performCapability(const std::string& capability,
                           const std::shared_ptr<KLIdentity>& identity) override;

    // ---- KLConnector and KLContactDataSource ----
    std::string title() const override { return classTitle(); }
    const KLIdentityClass* identityClass() const override { return classIdentityClass(); }
    unsigned importOptions() const override { return 0; }
    KLIdentitySet allUniqueIdentities() override { return {}; }
    std::set<std::string> allGroups() override { return {}; }
    size_t numberOfUniqueIdentities() override { return 0; }
    size_t numberOfGroups() override { return 0; }
    std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>&) override {
        return std::nullopt;
    }
    // The number itself as the display name of a telephone identity.
    os::Value contactInformationValueForKey(const std::string& key,
                                            const std::shared_ptr<KLIdentity>& identity) override;
    std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>&, std::optional<os::Date>) override {
        return std::nullopt;
    }
    void willParticipateInOperation(os::Operation&) override {}
    void didParticipateInOperation(os::Operation&) override {}
    KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date>) override { return {}; }
    void processIdentities(const KLIdentitySet&) {}

    KLContactAsynchronousDataDelegate* asynchronousDataDelegate() const override {
        return delegate_;
    }
    void setAsynchronousDataDelegate(KLContactAsynchronousDataDelegate* delegate) override {
        delegate_ = delegate;
    }

  private:
    std::shared_ptr<KLIdentityTelephone> me_;
    std::weak_ptr<KLMessengerBackend> backend_;
    KLContactAsynchronousDataDelegate* delegate_ = nullptr;
};
