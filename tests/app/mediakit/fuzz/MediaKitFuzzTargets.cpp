#include "tests/app/mediakit/fuzz/MediaKitFuzzTargets.h"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaCallRecord.h"

namespace mediakitfuzz {

int fuzzAccountInformation(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZMediaAccount account(nullptr);
    account.updateWithAccountInformation(text);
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

}  // namespace mediakitfuzz
