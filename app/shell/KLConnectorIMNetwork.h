#pragma once
// The connectors of the other networks reached through the Zelvo network
// (MSN buddies, Lotus Sametime and LCS contacts), one template for the
// three: each has its own title and identity class, lists no identities
// of its own (they come with the messenger's buddy list) and does not sign
// in; its messages go through the messenger backend, which picks the
// network by the recipient. Main thread only.

#include "app/model/KLIdentityLCS.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/shell/KLConnectorIMZelvo.h"

inline constexpr char kKLConnectorIMMSNTitle[] = "MSN Instant Messenger";
inline constexpr char kKLConnectorIMLotusTitle[] = "Lotus Sametime Instant Messenger";
inline constexpr char kKLConnectorIMLCSTitle[] = "LCS Instant Messenger";

template <class Identity, const char* Title>
class KLConnectorIMNetwork : public KLConnectorIMZelvo {
  public:
    static std::string classTitle() { return Title; }
    static const KLIdentityClass* classIdentityClass() { return &Identity::classObject(); }

    // Only the own messenger identity; no sign-in.
    void startLoading() override { setMeFromStoredUser(); }

    std::string title() const override { return classTitle(); }
    const KLIdentityClass* identityClass() const override { return classIdentityClass(); }
    KLIdentitySet allUniqueIdentities() override { return {}; }
    size_t numberOfUniqueIdentities() override { return 0; }
    size_t numberOfGroups() override { return 0; }
    std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>&, std::optional<os::Date>) override {
        return std::nullopt;
    }
};

using KLConnectorIMMSN = KLConnectorIMNetwork<KLIdentityMSN, kKLConnectorIMMSNTitle>;
using KLConnectorIMLotus = KLConnectorIMNetwork<KLIdentityLotus, kKLConnectorIMLotusTitle>;
using KLConnectorIMLCS = KLConnectorIMNetwork<KLIdentityLCS, kKLConnectorIMLCSTitle>;
