/*
 * Feeds raw bytes to the media kit's readers of account information, call records, the features
 * feed and the voice settings, and aborts when a result breaks a rule that must hold for whatever
 * input came. Each target builds its own objects and keeps nothing between calls, so one input
 * cannot affect the next. Input that a reader refuses is a normal outcome and returns 0.
 */
#include "tests/app/mediakit/fuzz/MediaKitFuzzTargets.h"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaCallRecord.h"
#include "app/mediakit/ZMediaCallRecordLoader.h"
#include "app/mediakit/ZMediaConfigurationLoaders.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "loomkit/xml/LKXMLElement.h"

namespace mediakitfuzz {

int fuzzAccountInformation(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZMediaAccount account(nullptr);
    account.updateWithAccountInformation(text);
    // Adding up the lengths reads each string the account hands out. The sum can only be 0 if the
    // balance string is empty, which the check below rules out.
    size_t seen = account.balanceString().size();
    for (const auto& n : account.phoneNumbers()) {
        seen += n.size();
    }
    // The state is 1 whatever came, and the balance always reads as one.
    if (account.state() != 1 || seen == 0) {
        std::abort();
    }
    return 0;
}

int fuzzCallRecords(const uint8_t* data, size_t size) {
    // Exceptions are turned off, so text that is no JSON gives a discarded value, which fails the
    // object test below. The key has to be checked too, because reading a missing key of a const
    // object is undefined in this library.
    const auto reply = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!reply.is_object() || !reply.contains("result")) {
        return 0;
    }
    const auto records = ZMediaCallRecord::recordsOfResult(reply["result"]);
    if (records) {
        for (const auto& r : *records) {
            if (r.recordID().empty() || r.description().empty()) {
                std::abort();
            }
        }
    }
    return 0;
}

int fuzzFeaturesFeed(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KLFeaturesManager manager;
    // All bits but the phone-calls bit start set, so a change to another bit can only clear it.
    // Putting the phone-calls bit back in must then give all ones, which is -1 as a signed number.
    manager.setFeatures(~kKLFeaturePhoneCalls);
    const bool read = manager.applyFeed(text);
    // Only the phone-calls bit may change, and only for a reply that was read.
    const int32_t others = manager.features() | kKLFeaturePhoneCalls;
    if (others != -1 || (!read && manager.features() != ~kKLFeaturePhoneCalls)) {
        std::abort();
    }
    return 0;
}

int fuzzCallRecordReply(const uint8_t* data, size_t size) {
    const auto reply =
        ZMediaCallRecordLoader::readReply(std::string(reinterpret_cast<const char*>(data), size));
    // Records and a reissued session id exclude each other, while having neither is allowed and
    // stands for a failure.
    if (reply.records && reply.reissuedSessionId) {
        std::abort();
    }
    if (reply.reissuedSessionId && reply.reissuedSessionId->empty()) {
        std::abort();
    }
    if (reply.records) {
        for (const auto& r : *reply.records) {
            if (r.recordID().empty() || r.description().empty()) {
                std::abort();
            }
        }
    }
    return 0;
}

int fuzzVoiceSettingsReply(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto envelope = zmediavoice::parseEnvelope(text, &reason);
    if (!envelope) {
        // A refused reply must say why.
        if (reason.empty()) {
            std::abort();
        }
        return 0;
    }
    // The root is dereferenced below, so it must be set whenever an envelope is returned. The
    // result has to lie within a million either side of zero, however large the number in the
    // reply was.
    if (!envelope->root || envelope->result < -1000000 || envelope->result > 1000000) {
        std::abort();
    }
    size_t seen = zmediavoice::childText(*envelope->root, "crumb", "").size();
    for (const auto& a : ZMediaVoicemailConfigurationLoader::addressesOfReply(*envelope)) {
        seen += a.email.size();
    }
    const auto forwarding = ZMediaCallForwardingConfigurationLoader::forwardingOfReply(*envelope);
    // The number is never empty: a placeholder stands for none.
    if (forwarding.number.empty() || seen == std::string::npos) {
        std::abort();
    }
    return 0;
}

}  // namespace mediakitfuzz
