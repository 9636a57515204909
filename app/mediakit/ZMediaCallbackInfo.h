#pragma once
// What an SDK callback's record becomes before its handler runs on the
// main thread: the values of its code, copied (a record and the texts it
// points to live only during the callback). Absent values are fields
// without a value, as a dictionary lacks the key.
//
//   code  values
//   1, 3  status (the record's int)
//   2     challenge (ISO Latin-1)
//   4     audioOperation, level
//   5, 6  status; for status 6 with a media list: isVideoCall (a video
//         medium that receives: mode 2 or 4); for status 10 with a
//         release record: reason, info, durHr, durMin, durSec
//   7     incoming (session, caller ID, SDK call type, video)
//   8, 9  stats
//   11    accountInfo
//   12    billing
//   18    status (succeeded: 1 or 0), uploadBandwidth, downloadBandwidth
//   22    localVideo
//   others: none (infoForCallbackFromPointer gives nothing)

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/include/zmsdk/zmsdk_callback.h"

struct ZMediaIncomingCallInfo {
    void* session = nullptr;
    std::string callerID;
    int32_t callType = 0;  // the SDK's: 1 computer, 2 a telephone caller
    bool video = false;
};

struct ZMediaCallbackInfo {
    std::optional<int32_t> status;
    std::optional<std::string> challenge;
    std::optional<int32_t> audioOperation;
    std::optional<int32_t> level;
    std::optional<bool> isVideoCall;
    std::optional<int32_t> reason;
    std::optional<std::string> info;
    std::optional<int32_t> durHr;
    std::optional<int32_t> durMin;
    std::optional<int32_t> durSec;
    std::optional<ZMediaIncomingCallInfo> incoming;
    std::optional<std::string> stats;
    std::optional<std::string> accountInfo;
    std::optional<zmsdk_pstn_call_billing_info_data> billing;
    std::optional<uint32_t> uploadBandwidth;
    std::optional<uint32_t> downloadBandwidth;
    std::optional<tag_zmsdk_local_video_event> localVideo;
};

// The values of the record `data` of callback `code`; nothing for a code
// without values or a null record.
std::optional<ZMediaCallbackInfo> infoForCallbackFromPointer(int32_t code, const void* data);
