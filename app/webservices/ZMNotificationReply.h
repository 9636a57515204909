#pragma once
// One reply of the notification poll, read: what the client hands to its
// delegate, in the order it hands it over.
//
// The reply is {"@syncStatus": 1 to ask for a renewed presence
// subscription, "responses": [notification, ...]}; each notification is an
// object whose key is the kind and whose value holds the kind's fields and
// a "sequence" number. Notifications are taken in the order of their
// sequence (stably: those without one count as 0); inside one, every key
// whose value is an object is handled by its kind.
//
// Reading never throws and never trusts a field's type: a field of another
// type counts as missing, a malformed notification or one of an unknown
// kind is skipped (and named in skipped()), and the rest of the reply is
// still read. A notification whose sequence lies below the one asked for
// was handed over by an earlier poll: it is skipped, and the sequence never
// moves backwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/webservices/ZMServiceDelegate.h"
#include "platform/os/Date.h"

class ZMNotificationReply {
  public:
    // A callback that belongs to one notification (an error, a buddy
    // request, file-transfer signalling), made while the reply is handed over.
    using Event = std::function<void(ZMService&, ZMServiceDelegate&)>;

    // Reads `reply` (the parsed body) of a poll that asked for `sequence`.
    static ZMNotificationReply read(const nlohmann::ordered_json& reply, uint32_t sequence);
    // The time the network gave a message, from its fields (a delivered
    // message, or the answer to a sent one): "timeStampMs" (milliseconds
    // since 1970) when present, else "timeStamp" (seconds since 1970);
    // none without either. Both sides of a conversation order its messages
    // by it.
    static std::optional<os::Date> networkDateOf(const nlohmann::ordered_json& fields);

    // Hands the results to `call`, which runs each on the delegate: the
    // events in order, then the messages, the presence updates and the
    // display-image updates (each when there are any), then the end of the poll.
    void handOver(const std::function<void(const Event&)>& call) const;

    // "@syncStatus" was 1.
    bool refreshesSubscription() const { return refreshSubscription_; }
    const std::vector<Event>& events() const { return events_; }
    const std::vector<std::shared_ptr<ZMMessage>>& messages() const { return messages_; }
    const ZMPresenceUpdates& presenceUpdates() const { return presence_; }
    const ZMCapabilityUpdates& capabilityUpdates() const { return capabilities_; }
    const ZMDisplayImageUpdates& displayImageUpdates() const { return displayImages_; }
    // The sequence to ask for next: one past the highest sequence handled,
    // and never below `current`; nothing when no notification had one.
    std::optional<uint32_t> nextSequence(uint32_t current) const;
    // What was left out and why, one line each, for the log.
    const std::vector<std::string>& skipped() const { return skipped_; }

  private:
    class Reader;
    bool refreshSubscription_ = false;
    std::vector<Event> events_;
    std::vector<std::shared_ptr<ZMMessage>> messages_;
    ZMPresenceUpdates presence_;
    ZMCapabilityUpdates capabilities_;
    ZMDisplayImageUpdates displayImages_;
    std::optional<uint32_t> highestSequence_;
    std::vector<std::string> skipped_;
};
