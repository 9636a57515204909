/*
 * Translates identities, messages and availabilities between the web client's types and the
 * model's, each function working from its arguments alone. The message conversions rest on the
 * identity conversions, and the way to a web identity takes its network from the specifier lookup.
 * The two directions are not exact inverses: several clouds share one identity class, and several
 * presence states fold into one availability, so a value sent there and back may come out coarser.
 * Null identities pass through as null, so a message can end up without a sender or recipient.
 */
#include "app/shell/KLBackendIMZelvo+Conversions.h"

#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"

// The cloud alone picks the identity class. Lotus and LCS have no case of their own, so they
// become KLIdentityZIM like the messenger network itself.
std::shared_ptr<KLIdentity> KLBackendIMZelvoConversions::klIdentityForZMIdentity(
    const std::shared_ptr<ZMIdentity>& identity, const std::optional<std::string>& label) {
    if (!identity) {
        return nullptr;
    }
    std::shared_ptr<KLIdentity> result;
    switch (identity->cloud()) {
        case kZMCloudAIM:
            result = KLIdentityAIM::identityWithIdentifier(identity->uid());
            break;
        case kZMCloudWindowsLive:
            result = KLIdentityMSN::identityWithIdentifier(identity->uid());
            break;
        case kZMCloudTelephone:
            result = KLIdentityTelephone::identityWithIdentifier(identity->uid());
            break;
        default:
            result = KLIdentityZIM::identityWithIdentifier(identity->uid());
            break;
    }
    // The factories can yield null for a uid, so the result is tested before it is labelled.
    // Without a label the identity keeps whatever label it came with.
    if (result && label) {
        result->setLabel(*label);
    }
    return result;
}

// The match is exact and case-sensitive, and there is no error result: "msn" gives
// kZMCloudWindowsLive, while "MSN" or an unknown specifier ends at kZMCloudZelvo.
// kZMCloudTelephone is never returned, which is why zmMessageForKLMessage builds telephone targets
// itself.
int32_t KLBackendIMZelvoConversions::cloudForNetworkSpecifier(const std::string& specifier) {
    if (specifier == kKLIdentityZIMNetworkSpecifierMSN) {
        return kZMCloudWindowsLive;
    }
    if (specifier == kKLIdentityZIMNetworkSpecifierAIM) {
        return kZMCloudAIM;
    }
    if (specifier == kKLIdentityZIMNetworkSpecifierLotus) {
        return kZMCloudLotus;
    }
    if (specifier == kKLIdentityZIMNetworkSpecifierLCS) {
        return kZMCloudLCS;
    }
    return kZMCloudZelvo;
}

std::shared_ptr<ZMIdentity> KLBackendIMZelvoConversions::zmIdentityForKLIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return nullptr;
    }
    // An identity without KLIdentityIMProtocol has no specifier to offer and is placed on the
    // messenger network.
    const auto* im = dynamic_cast<const KLIdentityIMProtocol*>(identity.get());
    return ZMIdentity::identityWithUid(identity->rawID(),
                                       cloudForNetworkSpecifier(im ? im->networkSpecifier() : ""));
}

std::shared_ptr<KLInstantMessage> KLBackendIMZelvoConversions::klMessageForZMMessage(
    const ZMMessage& message, const std::shared_ptr<KLIdentity>& smsMe) {
    std::shared_ptr<KLIdentity> sender;
    std::shared_ptr<KLIdentity> recipient;
    // A message without a source takes the other branch and gets a null sender. For a phone
    // message the target is not looked at.
    if (message.source() && message.source()->cloud() == kZMCloudTelephone) {
        sender = klIdentityForZMIdentity(message.source(), std::string(kKLIdentityLabelMobile));
        recipient = smsMe;
    } else {
        sender = klIdentityForZMIdentity(message.source());
        recipient = klIdentityForZMIdentity(message.target());
    }
    auto result = std::make_shared<KLInstantMessage>(message.content(), std::move(sender),
                                                     std::move(recipient), message.isLocal());
    if (message.date()) {
        result->setDate(*message.date());
    }
    if (!message.externalHash().empty()) {
        result->setExternalHash(message.externalHash());
    }
    // For any other type the message keeps the type its constructor gave it.
    const int32_t type = message.type();
    if (type == kZMMessageTypeNormal || type == kZMMessageTypeOffline ||
        type == kZMMessageTypeSystem) {
        result->setType(type);
    }
    return result;
}

std::shared_ptr<ZMMessage> KLBackendIMZelvoConversions::zmMessageForKLMessage(
    const KLInstantMessage& message) {
    const int32_t type =
        message.type() == kZMMessageTypeOffline || message.type() == kZMMessageTypeSystem
            ? message.type()
            : kZMMessageTypeNormal;
    std::shared_ptr<ZMIdentity> source;
    std::shared_ptr<ZMIdentity> target;
    // The cast of a null recipient gives null, so such a message goes through the general branch
    // and gets a null target.
    if (dynamic_cast<const KLIdentityTelephone*>(message.recipient().get())) {
        std::string number = message.recipient()->rawID();
        // The empty check must come first, because front() on an empty string is undefined. Only
        // one sign goes: "+1555" becomes "1555", "++1555" becomes "+1555".
        if (!number.empty() && number.front() == '+') {
            number.erase(0, 1);
        }
        target = ZMIdentity::identityWithUid(number, kZMCloudTelephone);
    } else {
        source = zmIdentityForKLIdentity(message.sender());
        target = zmIdentityForKLIdentity(message.recipient());
    }
    return std::make_shared<ZMMessage>(message.text(), std::move(source), std::move(target),
                                       message.date(), message.externalHash(), type,
                                       message.isLocal());
}

int32_t KLBackendIMZelvoConversions::klAvailabilityForZMPresence(
    const std::shared_ptr<ZMPresence>& presence) {
    if (!presence) {
        return kKLAvailabilityUnknown;
    }
    const int32_t state = presence->state();
    if (state == kZMPresenceStateAvailable || state == kZMPresenceStateCustom) {
        return kKLAvailabilityAvailable;
    }
    // Both ends belong to the range, so states 1 and 9 are busy as well. Finer shades are lost:
    // state 9 is read as busy, and presenceForAvailability sends busy as 2.
    if (state >= kZMPresenceStateBeRightBack && state <= kZMPresenceStateSteppedOut) {
        return kKLAvailabilityBusy;
    }
    switch (state) {
        case kZMPresenceStateInvisible:
            return kKLAvailabilityInvisible;
        case kZMPresenceStateIdle:
            return kKLAvailabilityIdle;
        case kZMPresenceStateOffline:
            return kKLAvailabilityOffline;
        default:
            return kKLAvailabilityUnknown;
    }
}

std::shared_ptr<ZMPresence> KLBackendIMZelvoConversions::presenceForAvailability(
    int64_t availability, const std::string& message) {
    // Offline is the starting value, so an availability without a case below, such as invisible or
    // unknown, is sent as offline.
    int32_t state = kZMPresenceStateOffline;
    switch (availability) {
        case kKLAvailabilityAvailable:
        case kKLAvailabilitySMS:
            state = kZMPresenceStateAvailable;
            break;
        case kKLAvailabilityIdle:
            state = kZMPresenceStateIdle;
            break;
        case kKLAvailabilityBusy:
            state = kZMPresenceStateBusy;
            break;
        default:
            break;
    }
    return ZMPresence::presenceWithState(state, message);
}
