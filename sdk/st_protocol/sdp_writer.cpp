/*
 * Turns session parameters into the body of a SIP message. add_session_params walks the media list
 * once; for each medium the helpers pick the name, collect the codecs of its family and add the
 * direction and attributes. The result grows in one sip::SdpSession and becomes text only at the
 * end, when it is joined with the custom contents. An entry that fails its check is logged and
 * skipped, and the flag `all` carries that to the return value while the writing goes on.
 */
#include "sdk/st_protocol/sdp_writer.h"

#include <array>
#include <string>
#include <vector>

#include "platform/sip/HeaderNames.h"
#include "platform/sip/Sdp.h"
#include "sdk/st_protocol/ZCsUtility.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/st_protocol/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"

namespace rmp {

namespace {

using st_protocol::kModule;

// The direction attributes, indexed by the mode.
constexpr std::array<const char*, 4> StRsipModeMap = {"sendonly", "recvonly", "sendrecv",
                                                      "inactive"};

const char* media_name(int type) {
    switch (type) {
        case st_media_audio:
            return "audio";
        case st_media_video:
            return "video";
        case st_media_other:
            return "unknown";
        default:
            return "application";
    }
}

// The clock of every video payload format (RFC 3551 section 5), which the
// SDK's own video records leave at 0.
constexpr uint32_t kVideoClockRate = 90000;

// The codec list of the medium's own family as SDP codecs, in list order;
// `unset_rate` stands for a clock rate of 0.
template <class List>
void collect_codecs(const std::shared_ptr<List>& list, std::vector<sip::SdpCodec>& out,
                    uint32_t unset_rate = 0) {
    // A missing list counts as an empty one, so the medium gets no codecs.
    if (!list) {
        return;
    }
    for (const auto& codec : list->values) {
        sip::SdpCodec c;
        c.name = codec.name;
        c.payloadType = codec.payload_type;
        // The test for a positive rate comes before the cast, so a negative rate is replaced too.
        // A video codec with rate 0 becomes 90000; an audio or custom codec with rate 0 keeps 0.
        c.rate = codec.clock_rate > 0 ? static_cast<uint32_t>(codec.clock_rate) : unset_rate;
        c.parameters = codec.parameters;
        out.push_back(std::move(c));
    }
}

// The type decides which list is read; lists of the other families in the same record are ignored.
std::vector<sip::SdpCodec> codecs_of(const st_protocol::media_info& info) {
    std::vector<sip::SdpCodec> codecs;
    switch (st_protocol::media_info::family_of(info.type)) {
        case st_protocol::media_info::family::audio:
            collect_codecs(info.audio_codecs, codecs);
            break;
        case st_protocol::media_info::family::video:
            collect_codecs(info.video_codecs, codecs, kVideoClockRate);
            break;
        case st_protocol::media_info::family::custom:
            collect_codecs(info.custom_codecs, codecs);
            break;
    }
    return codecs;
}

// An RTP payload type has seven bits, hence 0 to 127. This runs after the 0 rate was filled in and
// does not look at the rate.
bool writable_codec(const sip::SdpCodec& codec) {
    return sip::isToken(codec.name) && sip::isSafeHeaderValue(codec.parameters) &&
           codec.payloadType >= 0 && codec.payloadType <= 127;
}

void add_direction(sip::SdpMedium& medium, int mode) {
    if (mode == st_media_undefined) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "Undefined connection mode");
        return;
    }
    // The bounds are checked before the mode is used as an index below. A medium left without a
    // direction is read as sendrecv by the peer's default.
    if (mode < 0 || mode >= static_cast<int>(StRsipModeMap.size())) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "Invalid connection mode=%d", mode);
        return;
    }
    zlog_debug(kModule, __PRETTY_FUNCTION__, "Setting connection mode=%s", StRsipModeMap[mode]);
    medium.addAttribute(StRsipModeMap[mode]);
}

// The attribute list's entries, in list order; false when one was left out.
bool add_attributes(sip::SdpMedium& medium, const zelvo_extension_helper& attributes) {
    bool all = true;
    const tag_zelvo_extension_data_list list = attributes.getList();
    for (int32_t i = 0; i < list.count; ++i) {
        std::string name = zcl::pod::copy(list.data[i].key);
        std::string value = zcl::pod::copy(list.data[i].value);
        if (!sip::isToken(name) || !sip::isSafeHeaderValue(value)) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "refused attribute %s", name.c_str());
            // Remembers the refusal for the result; the entries after this one are still written.
            all = false;
            continue;
        }
        medium.addAttribute(std::move(name), std::move(value));
    }
    return all;
}

sip::SdpConnection connection(const std::string& address) {
    sip::SdpConnection c;
    c.address = address;
    return c;
}

}  // namespace

bool add_session_params(sip::Message* message, const st_protocol::session_params& params) {
    if (message == nullptr) {
        return false;
    }
    const std::vector<st_protocol::media_info>& media = params.media.media.values;
    if (media.empty()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "media list empty");
        return add_custom_params(message, params.custom);
    }
    // Custom headers go in now, while the custom contents have to wait for the body below, where
    // they share it with the SDP.
    bool all = add_custom_headers(message, params.custom);

    sip::SdpSession sdp;
    sdp.version = 0;
    // Taken once, so that session id and version carry the same value.
    const uint64_t stamp = ZCsUtility::GetSDPTimestamp();
    sdp.origin.user = "-";
    sdp.origin.sessionId = stamp;
    sdp.origin.sessionVersion = stamp;
    sdp.origin.address = params.media.address;
    sdp.name = sdp_session_name;
    // Start and stop time 0 describe a session without time bounds.
    sdp.times.push_back(sip::SdpTime{0, 0});

    // Decides where addresses and bandwidths go: in the media sections with two or more media, at
    // session level with one. With a single medium its own address is not written, the session's
    // is.
    const bool several = media.size() > 1;
    for (const st_protocol::media_info& info : media) {
        sip::SdpMedium medium;
        medium.name = media_name(info.type);
        medium.port = info.port;
        medium.protocol = "RTP/AVP";
        for (const sip::SdpCodec& codec : codecs_of(info)) {
            if (!writable_codec(codec)) {
                zlog_error(kModule, __PRETTY_FUNCTION__, "refused codec %d", codec.payloadType);
                all = false;
                continue;
            }
            medium.addCodec(codec);
        }
        if (several && !info.address.empty()) {
            medium.connections.push_back(connection(info.address));
        }
        add_direction(medium, info.mode);
        // The call stands before `&& all` on purpose: the other way round, an earlier refusal
        // would short-circuit it and the attributes would be missing.
        all = add_attributes(medium, info.attributes) && all;
        if (info.bandwidth > 0) {
            const sip::SdpBandwidth bandwidth{"AS", static_cast<uint32_t>(info.bandwidth)};
            (several ? medium.bandwidths : sdp.bandwidths).push_back(bandwidth);
        }
        if (info.ptime > 0) {
            medium.addAttribute("ptime", std::to_string(info.ptime));
        }
        if (info.max_ptime > 0) {
            medium.addAttribute("maxptime", std::to_string(info.max_ptime));
        }
        sdp.media.push_back(std::move(medium));
    }
    // Appended after the loop, so a single medium's bandwidth comes first. With 64 for the medium
    // and 128 for the session the lines are b=AS:64, then b=AS:128, and a reader that takes the
    // first gets 64.
    if (params.media.bandwidth > 0) {
        sdp.bandwidths.push_back(
            sip::SdpBandwidth{"AS", static_cast<uint32_t>(params.media.bandwidth)});
    }
    if (!params.media.address.empty()) {
        sdp.connection = connection(params.media.address);
    }

    const std::string text = sdp.toString();
    std::vector<sip::BodyPart> parts = create_custom_content(params.custom);
    // A content that was left out yields no part, so three contents but two parts turn the result
    // false.
    all = all && parts.size() == params.custom.contents.size();
    if (parts.empty()) {
        // The body is set before `all` is looked at, so an earlier refusal does not keep it from
        // being written.
        return message->setBody("application/sdp", text) && all;
    }
    sip::BodyPart part;
    part.type.type = "application";
    part.type.subtype = "sdp";
    part.body = text;
    parts.push_back(std::move(part));
    return message->setMultipartBody(parts) && all;
}

}  // namespace rmp
