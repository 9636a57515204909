// The notification poll: one request, its reply read and handed over, and
// the sequence moved on only after that.

#include <nlohmann/json.hpp>

#include "app/webservices/ZMNotificationReply.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Date.h"
#include "platform/os/Log.h"

namespace {

// A reply the poll could not read: not JSON, not an object, or empty.
bool isUnreadable(const os::Error& error) {
    if (error.domain() == ZMServiceJSONReaderErrorDomain) {
        return true;
    }
    return error.domain() == ZMServiceErrorDomain &&
           (error.code() == kZMServiceErrorUnexpectedObjectType ||
            error.code() == kZMServiceErrorObjectNotFound);
}

}  // namespace

void ZMService::requestNotificationsWithMaxCount(uint32_t count) {
    addOperation([count](ZMService& s) { s.operationRequestNotifications(count); });
}

void ZMService::operationRequestNotifications(uint32_t count) {
    const uint32_t asked = sequence();
    const std::string url = urlStringForPath(
        "/notifications", "&seq=" + std::to_string(asked) + "&count=" + std::to_string(count));
    const auto note = [this](const std::string& line) {
        os::log("web service: " + line);
        if (logFileHandle_) {
            logFileHandle_->writeData(os::Date::now().description() + " : poll : " + line + "\n");
        }
    };

    os::Error error;
    const auto reply = fetchDictionaryForRequest(requestForUrlString(url), &error);
    if (!reply) {
        if (isUnreadable(error)) {
            // Asked for again by the next poll, a bounded number of times;
            // then that one sequence is given up, so a batch the client
            // cannot read cannot stop the poll for ever.
            const bool skip = fields_.withLocked([&](Fields& f) {
                if (f.sequence != asked) {
                    return false;
                }
                if (++f.unreadablePolls < kZMServiceUnreadablePollRetries) {
                    return false;
                }
                f.unreadablePolls = 0;
                f.sequence = asked + 1;
                return true;
            });
            if (skip) {
                note("skipped sequence " + std::to_string(asked) + " after " +
                     std::to_string(kZMServiceUnreadablePollRetries) + " unreadable replies (" +
                     error.localizedDescription() + ")");
                callDelegate([&](ZMServiceDelegate& d) {
                    d.messengerServiceDidReceiveNotifications(*this);
                });
                return;
            }
            note("unreadable reply for sequence " + std::to_string(asked) + " (" +
                 error.localizedDescription() + "); it is asked for again");
        }
        callDelegate([&](ZMServiceDelegate& d) {
            d.messengerServiceDidFailReceiveNotifications(*this, error);
        });
        return;
    }

    const ZMNotificationReply batch = ZMNotificationReply::read(*reply, asked);
    for (const auto& line : batch.skipped()) {
        note("left out of sequence " + std::to_string(asked) + ": " + line);
    }
    if (batch.refreshesSubscription()) {
        operationSubscribePresence(true);
    }
    bool handedOver = false;
    callDelegate([&](ZMServiceDelegate& d) {
        batch.handOver([&](const ZMNotificationReply::Event& event) { event(*this, d); });
        handedOver = true;
    });
    // Only now, only when someone took the results, and only when nobody
    // has set another sequence meanwhile.
    fields_.withLocked([&](Fields& f) {
        if (handedOver && f.sequence == asked) {
            f.unreadablePolls = 0;
            if (auto next = batch.nextSequence(asked)) {
                f.sequence = *next;
            }
        }
    });
}
