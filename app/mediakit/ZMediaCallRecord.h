#pragma once
// One line of the user's call history on the voice service's call-log
// server, and the reading of the server's records: each record is a text
// of fields joined by "^$" (field id, value, field id, value ...).
//
// Main thread (values: any thread).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

inline constexpr const char* ZMediaCallRecordFieldCaller = "4";
inline constexpr const char* ZMediaCallRecordFieldReceiver = "5";
inline constexpr const char* ZMediaCallRecordFieldTime = "15";
inline constexpr const char* ZMediaCallRecordFieldDuration = "16002";
inline constexpr const char* ZMediaCallRecordFieldEvent = "16003";
inline constexpr const char* ZMediaCallRecordFieldCallType = "16004";
inline constexpr const char* ZMediaCallRecordFieldCallAV = "16005";
inline constexpr const char* ZMediaCallRecordFieldTypeValueIncoming = "INCOMING";
inline constexpr const char* ZMediaCallRecordFieldTypeValueOutgoing = "OUTGOING";
inline constexpr const char* ZMediaCallRecordFieldTypeValueMissed = "MISSED";
inline constexpr const char* ZMediaCallRecordFieldCallTypeValuePC2PC = "PC2PC";
inline constexpr const char* ZMediaCallRecordFieldCallTypeValuePC2PSTN = "PC2PSTN";
inline constexpr const char* ZMediaCallRecordFieldCallTypeValuePSTN2PC = "PSTN2PC";

class ZMediaCallRecord {
  public:
    enum RecordType { Unknown = 0, Incoming = 1, Outgoing = 2, Missed = 3 };
    enum CallType { PCToPC = 0, Phone = 1, Video = 2 };

    // A record from an ID and the fields by id; none unless the ID, the
    // caller, the called party and a time (a number) are all there.
    static std::optional<ZMediaCallRecord> make(const std::string& recordID,
                                                const std::map<std::string, std::string>& fields);
    // The fields of one record text ("^$"-joined pairs; an odd last part is left out).
    static std::map<std::string, std::string> fieldsOf(const std::string& text);
    // The records of a reply's "result": every element of its "message"
    // array that makes a record; none when "message" is not an array.
    static std::optional<std::vector<ZMediaCallRecord>> recordsOfResult(
        const nlohmann::json& result);

    const std::string& recordID() const { return id_; }
    // Seconds since 1970.
    double date() const { return date_; }
    // The identifiers of the caller and the called party (a user ID or a
    // telephone number).
    const std::string& sender() const { return sender_; }
    const std::string& recipient() const { return recipient_; }
    RecordType recordType() const { return recordType_; }
    CallType callType() const { return callType_; }
    double duration() const { return duration_; }
    std::string description() const;

    bool operator==(const ZMediaCallRecord&) const = default;

  private:
    std::string id_;
    double date_ = 0;
    std::string sender_;
    std::string recipient_;
    RecordType recordType_ = Unknown;
    CallType callType_ = PCToPC;
    double duration_ = 0;
};
