#include "app/mediakit/ZMediaCallRecord.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/os/Date.h"

namespace {

constexpr const char* kSeparator = "^$";

std::optional<double> numberOf(const std::string& text) {
    if (text.empty() || text.size() > 24) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::map<std::string, std::string> ZMediaCallRecord::fieldsOf(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t at = text.find(kSeparator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 2;
    }
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        fields[parts[i]] = parts[i + 1];
    }
    return fields;
}

std::optional<ZMediaCallRecord> ZMediaCallRecord::make(
    const std::string& recordID, const std::map<std::string, std::string>& fields) {
    auto field = [&](const char* id) -> std::optional<std::string> {
        const auto it = fields.find(id);
        return it == fields.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto sender = field(ZMediaCallRecordFieldCaller);
    const auto recipient = field(ZMediaCallRecordFieldReceiver);
    const auto time = field(ZMediaCallRecordFieldTime);
    const auto date = time ? numberOf(*time) : std::nullopt;
    // A time past the calendar's years is no time of a call.
    if (recordID.empty() || !sender || !recipient || !date ||
        !os::Date::fromUnix(*date).isWithinCalendarYears()) {
        return std::nullopt;
    }
    ZMediaCallRecord r;
    r.id_ = recordID;
    r.sender_ = *sender;
    r.recipient_ = *recipient;
    r.date_ = *date;
    r.duration_ = numberOf(field(ZMediaCallRecordFieldDuration).value_or("")).value_or(0);
    const std::string event = field(ZMediaCallRecordFieldEvent).value_or("");
    r.recordType_ = event == ZMediaCallRecordFieldTypeValueIncoming   ? Incoming
                    : event == ZMediaCallRecordFieldTypeValueOutgoing ? Outgoing
                    : event == ZMediaCallRecordFieldTypeValueMissed   ? Missed
                                                                      : Unknown;
    const std::string kind = field(ZMediaCallRecordFieldCallType).value_or("");
    if (kind == ZMediaCallRecordFieldCallTypeValuePC2PSTN ||
        kind == ZMediaCallRecordFieldCallTypeValuePSTN2PC) {
        r.callType_ = Phone;
    } else if (field(ZMediaCallRecordFieldCallAV).value_or("") == "AV") {
        r.callType_ = Video;
    }
    return r;
}

std::optional<std::vector<ZMediaCallRecord>> ZMediaCallRecord::recordsOfResult(
    const nlohmann::json& result) {
    if (!result.is_object() || !result.contains("message") || !result["message"].is_array()) {
        return std::nullopt;
    }
    std::vector<ZMediaCallRecord> records;
    for (const auto& item : result["message"]) {
        if (!item.is_object() || !item.contains("record") || !item["record"].is_array() ||
            item["record"].empty() || !item["record"][0].is_string()) {
            continue;
        }
        const auto id = item.find("msgId");
        const std::string recordID = id == item.end()          ? ""
                                     : id->is_string()         ? id->get<std::string>()
                                     : id->is_number_integer() ? id->dump()
                                                               : "";
        if (auto r = make(recordID, fieldsOf(item["record"][0].get<std::string>()))) {
            records.push_back(std::move(*r));
        }
    }
    return records;
}

std::string ZMediaCallRecord::description() const {
    static const char* kCallTypes[] = {"PC2PC", "PC2PSTN", "PC2PCVIDEO"};
    static const char* kRecordTypes[] = {"Unknown", "Incoming", "Outgoing", "Missed"};
    return "<ZMediaCallRecord: " + sender_ + " -> " + recipient_ + " at " +
           std::to_string(static_cast<long long>(date_)) + " " + kCallTypes[callType_] + " " +
           kRecordTypes[recordType_] + ">";
}
