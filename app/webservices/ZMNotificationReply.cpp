#include "app/webservices/ZMNotificationReply.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Strings.h"
#include "platform/os/ValueJson.h"

namespace {

using Json = nlohmann::ordered_json;

// The member `key` of an object, or null (also when `object` is no object).
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole number: a JSON integer, a real number with no fraction in range,
// or a text of decimal digits; nothing for anything else.
std::optional<int64_t> integerOf(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::optional<int64_t>(static_cast<int64_t>(u))
                   : std::nullopt;
    }
    if (v->is_number_integer()) {
        return v->get<int64_t>();
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) {
            return static_cast<int64_t>(d);
        }
        return std::nullopt;
    }
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        const bool digits = !s.empty() && s.size() < 19 &&
                            std::all_of(s.begin() + (s[0] == '-' ? 1 : 0), s.end(),
                                        [](char c) { return c >= '0' && c <= '9'; }) &&
                            s != "-";
        return digits ? std::optional<int64_t>(std::stoll(s)) : std::nullopt;
    }
    return std::nullopt;
}

int64_t integerOr(const Json& object, const char* key, int64_t fallback) {
    return integerOf(object, key).value_or(fallback);
}

// A text: a JSON string as it is, an integer in decimal; else empty.
std::string textOf(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) {
        return "";
    }
    if (v->is_string()) {
        return v->get<std::string>();
    }
    if (v->is_number_integer()) {
        return v->dump();
    }
    return "";
}

// The identity named by `uidKey` on the network of `networkKey`; null
// when the uid is empty.
std::shared_ptr<ZMIdentity> identityOf(const Json& object, const char* uidKey,
                                       const std::string& network) {
    const std::string uid = textOf(object, uidKey);
    return uid.empty() ? nullptr : std::make_shared<ZMIdentity>(uid, network);
}

int32_t refinedPresenceState(const Json& object) {
    const int64_t state = integerOr(object, "presenceState", kZMPresenceStateAvailable);
    if (state == kZMPresenceStateCustom) {
        switch (integerOr(object, "customDNDStatus", -1)) {
            case 0:
                return kZMPresenceStateAvailable;
            case 1:
                return kZMPresenceStateBusy;
            case 2:
                return kZMPresenceStateIdle;
            default:
                break;
        }
    }
    if (state < std::numeric_limits<int32_t>::min() ||
        state > std::numeric_limits<int32_t>::max()) {
        return kZMPresenceStateUnknown;
    }
    return static_cast<int32_t>(state);
}

// The sort key of one notification: its first value's sequence.
uint64_t sortKeyOf(const Json& notification) {
    if (!notification.is_object() || notification.empty()) {
        return 0;
    }
    const auto sequence = integerOf(notification.begin().value(), "sequence");
    return sequence && *sequence > 0 ? static_cast<uint64_t>(*sequence) : 0;
}

constexpr const char* kIgnoredKinds[] = {"buddyList",    "userSendMesg",  "emailAlert", "vitality",
                                         "chatUserJoin", "chatUserLeave", "addReponse"};

}  // namespace

class ZMNotificationReply::Reader {
  public:
    Reader(ZMNotificationReply& out, uint32_t asked) : out_(out), asked_(asked) {}

    void read(const Json& reply) {
        out_.refreshSubscription_ = integerOr(reply, "@syncStatus", 0) == 1;
        const Json* responses = member(reply, "responses");
        if (!responses) {
            return;
        }
        if (!responses->is_array()) {
            skip("\"responses\" is not a list");
            return;
        }
        std::vector<const Json*> sorted;
        sorted.reserve(responses->size());
        for (const Json& n : *responses) {
            if (n.is_object()) {
                sorted.push_back(&n);
            } else {
                skip("a notification that is not an object");
            }
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
            return sortKeyOf(*a) < sortKeyOf(*b);
        });
        for (const Json* n : sorted) {
            for (auto it = n->begin(); it != n->end(); ++it) {
                if (it.value().is_object()) {
                    handle(it.key(), it.value());
                } else {
                    skip(named(it.key()) + " without an object");
                }
            }
        }
    }

  private:
    // At most kSkipLines lines, then one that counts the rest.
    static constexpr size_t kSkipLines = 20;
    void skip(const std::string& why) {
        auto& lines = out_.skipped_;
        if (lines.size() < kSkipLines) {
            lines.push_back(why);
            return;
        }
        if (lines.size() == kSkipLines) {
            lines.emplace_back();
        }
        ++skippedBeyond_;
        lines.back() = "and " + std::to_string(skippedBeyond_) + " more";
    }
    // A kind for a log line: a key of the server's, cut short.
    static std::string named(const std::string& kind) {
        return "\"" + (kind.size() > 40 ? kind.substr(0, 40) + "..." : kind) + "\"";
    }
    size_t skippedBeyond_ = 0;

    void handle(const std::string& kind, const Json& value) {
        // A sequence of another type counts as none; a number outside the
        // sequences' range cannot be handed over in order.
        if (const auto sequence = integerOf(value, "sequence")) {
            if (*sequence < 0 || *sequence >= std::numeric_limits<uint32_t>::max()) {
                skip(named(kind) + " with a sequence out of range");
                return;
            }
            if (*sequence < asked_) {
                skip(named(kind) + " " + std::to_string(*sequence) +
                     ", below the sequence asked for (" + std::to_string(asked_) + ")");
                return;
            }
            const auto seq = static_cast<uint32_t>(*sequence);
            out_.highestSequence_ = std::max(out_.highestSequence_.value_or(0), seq);
        }
        if (kind == "message" || kind == "sms") {
            message(value, kind == "sms", kZMMessageTypeNormal, true);
        } else if (kind == "offlineMessage") {
            offlineMessages(value);
        } else if (kind == "sysMsg") {
            message(value, false, kZMMessageTypeSystem, false);
        } else if (kind == "buddyInfo") {
            buddyInfo(value);
        } else if (kind == "buddyStatus") {
            if (auto sender = identityOf(value, "sender", textOf(value, "network"))) {
                out_.presence_.set(sender,
                                   std::make_shared<ZMPresence>(refinedPresenceState(value),
                                                                textOf(value, "presenceMessage")));
            }
        } else if (kind == "logOff") {
            if (auto buddy = identityOf(value, "buddy", textOf(value, "network"))) {
                out_.presence_.set(buddy, std::make_shared<ZMPresence>(kZMPresenceStateOffline));
                out_.capabilities_.set(buddy, os::Value(0));
            }
        } else if (kind == "displayImage") {
            displayImage(value, false);
        } else if (kind == "displayImagePrefs") {
            displayImage(value, true);
        } else if (kind == "buddyAuthorize") {
            buddyAuthorize(value);
        } else if (kind == "fileTransferInvite") {
            fileTransferInvite(value);
        } else if (kind == "fileTransferSend" || kind == "fileTransferReceive") {
            fileTransferReady(value, kind == "fileTransferSend");
        } else if (std::find(std::begin(kIgnoredKinds), std::end(kIgnoredKinds), kind) ==
                   std::end(kIgnoredKinds)) {
            skip("a notification of the unknown kind " + named(kind));
        }
    }

    void message(const Json& value, bool sms, int32_t type, bool errorsToo) {
        const std::string network = sms ? kCloudIdentifierTelephone : textOf(value, "network");
        auto sender = identityOf(value, "sender", network);
        if (errorsToo && member(value, "errorCode")) {
            const os::Error error = ZMService::errorWithCode(integerOr(value, "errorCode", 0));
            if (!sender) {
                skip("a message error without a sender");
                return;
            }
            out_.events_.push_back([error, sender, sms](ZMService& s, ZMServiceDelegate& d) {
                if (sms) {
                    d.messengerServiceDidReceiveSMSError(s, error, sender);
                } else {
                    d.messengerServiceDidReceiveMessageError(s, error, sender);
                }
            });
            return;
        }
        out_.messages_.push_back(std::make_shared<ZMMessage>(
            textOf(value, "msg"), sender, identityOf(value, "receiver", ""), networkDateOf(value),
            textOf(value, "hash"), type, false));
    }

    void offlineMessages(const Json& value) {
        const Json* list = member(value, "messages");
        if (!list || !list->is_array()) {
            skip("\"offlineMessage\" without a list of messages");
            return;
        }
        for (const Json& entry : *list) {
            for (const char* kind : {"message", "sms"}) {
                if (const Json* m = member(entry, kind); m && m->is_object()) {
                    message(*m, kind[0] == 's', kZMMessageTypeOffline, true);
                }
            }
        }
    }

    void buddyInfo(const Json& value) {
        const Json* contacts = member(value, "contact");
        if (!contacts || !contacts->is_array()) {
            skip("\"buddyInfo\" without a list of contacts");
            return;
        }
        const std::string network = textOf(value, "network");
        for (const Json& entry : *contacts) {
            if (!entry.is_object()) {
                continue;
            }
            auto identity = identityOf(
                entry, "sender", member(value, "network") ? network : textOf(entry, "network"));
            if (!identity) {
                continue;
            }
            out_.presence_.set(identity,
                               std::make_shared<ZMPresence>(refinedPresenceState(entry),
                                                            textOf(entry, "presenceMessage")));
            if (const Json* caps = member(entry, "clientCapabilities")) {
                out_.capabilities_.set(identity, os::fromJson(*caps));
            }
            if (const Json* preference = member(entry, "avatarPreference")) {
                out_.displayImages_.set(identity, imageUpdate(entry, preference));
            }
        }
    }

    static os::Dictionary imageUpdate(const Json& value, const Json* preference) {
        os::Dictionary update;
        if (preference) {
            update[ZMServiceDisplayImagePreferenceKey] = os::fromJson(*preference);
        }
        for (const char* key : {"checksum", "avatarHash"}) {
            if (const Json* v = member(value, key)) {
                update[key] = os::fromJson(*v);
            }
        }
        return update;
    }

    void displayImage(const Json& value, bool preferences) {
        auto sender = identityOf(value, "sender", textOf(value, "network"));
        if (!sender) {
            return;
        }
        if (!preferences) {
            if (const Json* checksum = member(value, "checksum")) {
                out_.displayImages_.set(sender,
                                        os::Dictionary{{"checksum", os::fromJson(*checksum)}});
            }
        } else if (const Json* preference = member(value, "avatarPreference")) {
            out_.displayImages_.set(sender, imageUpdate(value, preference));
        }
    }

    void buddyAuthorize(const Json& value) {
        auto requester = identityOf(value, "sender", textOf(value, "network"));
        auto user = identityOf(value, "receiver", "");
        if (!requester) {
            skip("\"buddyAuthorize\" without a sender");
            return;
        }
        const int64_t state = integerOr(value, "authState", -1);
        if (state == 0) {
            out_.events_.push_back([requester, user](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveAddRequestFromIdentity(s, requester, user);
            });
        } else if (state == 1 || state == 2) {
            out_.events_.push_back([requester, user, state](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveAddRequestResponse(s, static_cast<int>(state),
                                                               requester, user);
            });
        }
    }

    struct Parties {
        std::shared_ptr<ZMIdentity> from;
        std::shared_ptr<ZMIdentity> to;
        std::string sessionId;
    };
    static Parties partiesOf(const Json& value) {
        return {identityOf(value, "sender", textOf(value, "network")),
                identityOf(value, "receiver", ""), textOf(value, "sessionId")};
    }

    void fileTransferInvite(const Json& value) {
        const Parties p = partiesOf(value);
        switch (integerOr(value, "action", 0)) {
            case 1: {
                const Json* info = member(value, "fileInfo");
                os::Array files;
                if (info && info->is_array()) {
                    const os::Value list = os::fromJson(*info);
                    files = *list.getArray();
                }
                out_.events_.push_back([p, files](ZMService& s, ZMServiceDelegate& d) {
                    d.messengerServiceDidReceiveFileTransferInviteFromIdentity(s, p.from, p.to,
                                                                               p.sessionId, files);
                });
                break;
            }
            case 2:
                out_.events_.push_back([p](ZMService& s, ZMServiceDelegate& d) {
                    d.messengerServiceDidReceiveFileTransferCancelFromIdentity(s, p.from, p.to,
                                                                               p.sessionId);
                });
                break;
            case 3:
                out_.events_.push_back([p](ZMService& s, ZMServiceDelegate& d) {
                    d.messengerServiceDidReceiveFileTransferAcceptFromIdentity(s, p.from, p.to,
                                                                               p.sessionId);
                });
                break;
            case 4:
                out_.events_.push_back([p](ZMService& s, ZMServiceDelegate& d) {
                    d.messengerServiceDidReceiveFileTransferDeclineFromIdentity(s, p.from, p.to,
                                                                                p.sessionId);
                });
                break;
            default:
                break;
        }
    }

    void fileTransferReady(const Json& value, bool incoming) {
        const Parties p = partiesOf(value);
        const int64_t status = integerOr(value, "status", 1);
        const std::string fileName = textOf(value, "fileName");
        const int64_t type = integerOr(value, "transferType", 0);
        const std::string token = textOf(value, "token");
        const int64_t error = integerOr(value, "errorCode", 0);
        if (status == 1 && incoming) {
            const std::string relay = textOf(value, "transferTag");
            out_.events_.push_back([=](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveIncomingFileTransferFromIdentity(
                    s, p.from, p.to, p.sessionId, fileName, type, relay, token);
            });
        } else if (status == 1) {
            out_.events_.push_back([=](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveOutgoingFileTransferFromIdentity(
                    s, p.from, p.to, p.sessionId, fileName, type, token);
            });
        } else if (status == -1 && incoming) {
            out_.events_.push_back([=](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveIncomingFileTransferErrorFromIdentity(
                    s, p.from, p.to, p.sessionId, error);
            });
        } else if (status == -1) {
            out_.events_.push_back([=](ZMService& s, ZMServiceDelegate& d) {
                d.messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentity(
                    s, p.from, p.to, p.sessionId, error);
            });
        }
    }

    ZMNotificationReply& out_;
    const uint32_t asked_;
};

std::optional<os::Date> ZMNotificationReply::networkDateOf(const nlohmann::ordered_json& fields) {
    if (auto ms = integerOf(fields, "timeStampMs"); ms && *ms >= 0) {
        return os::Date::fromUnix(static_cast<double>(*ms) / 1000.0).clampedToCalendarYears();
    }
    if (auto seconds = integerOf(fields, "timeStamp"); seconds && *seconds >= 0) {
        return os::Date::fromUnix(static_cast<double>(*seconds)).clampedToCalendarYears();
    }
    return std::nullopt;
}

ZMNotificationReply ZMNotificationReply::read(const nlohmann::ordered_json& reply,
                                              uint32_t sequence) {
    ZMNotificationReply out;
    Reader(out, sequence).read(reply);
    return out;
}

std::optional<uint32_t> ZMNotificationReply::nextSequence(uint32_t current) const {
    if (!highestSequence_) {
        return std::nullopt;
    }
    return std::max(current, *highestSequence_ + 1);
}

void ZMNotificationReply::handOver(const std::function<void(const Event&)>& call) const {
    for (const Event& e : events_) {
        call(e);
    }
    if (!messages_.empty()) {
        call([this](ZMService& s, ZMServiceDelegate& d) {
            d.messengerServiceDidReceiveMessages(s, messages_);
        });
    }
    if (!presence_.empty()) {
        call([this](ZMService& s, ZMServiceDelegate& d) {
            d.messengerServiceDidReceivePresenceUpdates(s, presence_, capabilities_);
        });
    }
    if (!displayImages_.empty()) {
        call([this](ZMService& s, ZMServiceDelegate& d) {
            d.messengerServiceDidReceiveDisplayImageUpdates(s, displayImages_);
        });
    }
    call([](ZMService& s, ZMServiceDelegate& d) { d.messengerServiceDidReceiveNotifications(s); });
}
