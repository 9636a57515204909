/*
 * Turns the untyped record that comes with an SDK callback into a value holding copies of its
 * fields. The callback code alone decides which type the pointer is read as and which fields are
 * filled; call status and incoming call records go through helpers because they have nested parts.
 * A null record or a code without a case gives no value at all, which differs from a result whose
 * fields are absent.
 */
#include "app/mediakit/ZMediaCallbackInfo.h"

#include "app/mediakit/NSString+ZMediaKitAdditions.h"

namespace {

// The cast is unchecked, so each case must name the type that its code really delivers. The
// reference points into the caller's record and must not outlive it.
template <class T>
const T& recordOf(const void* data) {
    return *static_cast<const T*>(data);
}

void addCallStatus(ZMediaCallbackInfo& out, const tag_zmsdk_call_status_info& record) {
    out.status = record.status;
    if (record.status == zmsdk_call_established && record.media != nullptr) {
        const tag_zmsdk_video_media_info* video = record.media->media.video;
        // A medium that only sends, or no video medium at all, gives false. With another status or
        // no media list the field stays without a value, so false and absent differ.
        out.isVideoCall = video != nullptr && (video->media_mode == zmsdk_media_recvonly ||
                                               video->media_mode == zmsdk_media_sendrecv);
    }
    if (record.status == zmsdk_call_ended && record.release != nullptr) {
        const tag_zmsdk_call_release_info& release = *record.release;
        out.reason = release.reason;
        out.info = stringWithZPODString(release.feedback, ZMediaStringEncoding::ISOLatin1);
        out.durHr = release.hours;
        out.durMin = release.minutes;
        out.durSec = release.seconds;
    }
}

ZMediaIncomingCallInfo incomingOf(const tag_zmsdk_incoming_call_info& record) {
    ZMediaIncomingCallInfo incoming;
    incoming.session = record.session;
    incoming.callerID = stringWithZPODString(record.from_number);
    incoming.callType = record.call_type;
    // Unlike isVideoCall, the presence of a video medium is enough here, whatever its mode.
    incoming.video = record.media.video != nullptr;
    return incoming;
}

}  // namespace

std::optional<ZMediaCallbackInfo> infoForCallbackFromPointer(int32_t code, const void* data) {
    if (data == nullptr) {
        return std::nullopt;
    }
    ZMediaCallbackInfo out;
    switch (code) {
        case zmsdk_cb_sdk_status:
        case zmsdk_cb_authentication:
            out.status = recordOf<int32_t>(data);
            break;
        case zmsdk_cb_login_challenge:
            out.challenge = stringWithZPODString(recordOf<tag_pod_string>(data),
                                                 ZMediaStringEncoding::ISOLatin1);
            break;
        case zmsdk_cb_audio_event:
            out.audioOperation = recordOf<tag_zmsdk_audio_event>(data).kind;
            out.level = recordOf<tag_zmsdk_audio_event>(data).value;
            break;
        case zmsdk_cb_call_status:
            addCallStatus(out, recordOf<tag_zmsdk_call_status_info>(data));
            break;
        case zmsdk_cb_call_info:
            out.status = recordOf<tag_zmsdk_call_info_data>(data).info;
            break;
        case zmsdk_cb_incoming_call:
            out.incoming = incomingOf(recordOf<tag_zmsdk_incoming_call_info>(data));
            break;
        case zmsdk_cb_call_stats:
        case 9:  // the second statistics code, which the SDK does not send
            out.stats = stringWithZPODString(recordOf<tag_pod_string>(data));
            break;
        case zmsdk_cb_account_info:
            out.accountInfo = stringWithZPODString(recordOf<tag_pod_string>(data));
            break;
        case zmsdk_cb_pstn_billing:
            out.billing = recordOf<zmsdk_pstn_call_billing_info_data>(data);
            break;
        case zmsdk_cb_bandwidth:
            // Any nonzero success becomes 1, so a success of 5 gives status 1.
            out.status = recordOf<tag_zmsdk_bandwidth_info>(data).success != 0 ? 1 : 0;
            out.uploadBandwidth = recordOf<tag_zmsdk_bandwidth_info>(data).upload;
            out.downloadBandwidth = recordOf<tag_zmsdk_bandwidth_info>(data).download;
            break;
        case zmsdk_cb_local_video:
            out.localVideo = recordOf<tag_zmsdk_local_video_event>(data);
            break;
        default:
            return std::nullopt;
    }
    return out;
}
