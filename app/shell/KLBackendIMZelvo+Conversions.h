#pragma once
// What the messenger backend translates between the web client's types
// (ZMIdentity, ZMMessage, ZMPresence) and the model's (identities, instant
// messages, availabilities): identities by network, messages both ways
// (text messages to and from telephones included), availability from a
// web presence and the web presence the user's availability is sent as.
// Pure functions; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KLIdentity;
class KLInstantMessage;
class ZMIdentity;
class ZMMessage;
class ZMPresence;

class KLBackendIMZelvoConversions {
  public:
    // klIdentityForZMIdentity:withLabel: AIM (kZMCloudAIM), MSN
    // (kZMCloudWindowsLive), telephone (kZMCloudTelephone), the messenger
    // network otherwise; the label set when given.
    // Null for a null identity, or a uid that gives no identity.
    static std::shared_ptr<KLIdentity> klIdentityForZMIdentity(
        const std::shared_ptr<ZMIdentity>& identity,
        const std::optional<std::string>& label = std::nullopt);
    // zmIdentityForKLIdentity: the raw ID on the network of the identity's
    // network specifier ("msn" kZMCloudWindowsLive, "aim" kZMCloudAIM,
    // "lotus" kZMCloudLotus, "lcs" kZMCloudLCS, otherwise the messenger
    // network). Null for null.
    static std::shared_ptr<ZMIdentity> zmIdentityForKLIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    // The cloud of a network specifier as above.
    static int32_t cloudForNetworkSpecifier(const std::string& networkSpecifier);

    // klMessageForZMMessage: a text message from a phone (source on
    // kZMCloudTelephone) comes from the number labelled "mobile" to `smsMe`
    // (the text-message connector's own identity); any other from its
    // source to its target. Date and external hash copied; types 0, 1 and 2
    // copied.
    static std::shared_ptr<KLInstantMessage> klMessageForZMMessage(
        const ZMMessage& message, const std::shared_ptr<KLIdentity>& smsMe);
    // zmMessageForKLMessage: types 1 and 2 kept, others 0; a message to a
    // telephone goes to its number without one leading "+" on
    // kZMCloudTelephone with no source; others from the sender's to the
    // recipient's web identity.
    static std::shared_ptr<ZMMessage> zmMessageForKLMessage(const KLInstantMessage& message);

    // klAvailabilityForZMPresence: 0 and 99 available, 1 to 9 busy, 12
    // invisible, 999 idle, -1 offline, anything else unknown. Unknown for null.
    static int32_t klAvailabilityForZMPresence(const std::shared_ptr<ZMPresence>& presence);
    // presenceForAvailability:message: available and text message 0, idle
    // 999, busy 2, anything else -1 (offline); the text unchanged.
    static std::shared_ptr<ZMPresence> presenceForAvailability(int64_t availability,
                                                               const std::string& message);
};
