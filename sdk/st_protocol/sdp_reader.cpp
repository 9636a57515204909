#include "sdk/st_protocol/sdp_reader.h"

#include "platform/media/FormatParameters.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "sdk/st_protocol/names.h"
#include "sdk/zcl/log/zlog.h"

namespace rmp {

namespace {

using st_protocol::kModule;

tag_st_media_type media_type(const std::string& name) {
    if (name == "audio") {
        return st_media_audio;
    }
    if (name == "video") {
        return st_media_video;
    }
    return st_media_other;
}

tag_st_media_sendrecv_type mode_of(const sip::SdpSession& sdp, const sip::SdpMedium& medium) {
    if (sdp.exists(medium, "sendonly")) {
        return st_media_sendonly;
    }
    if (sdp.exists(medium, "recvonly")) {
        return st_media_recvonly;
    }
    if (sdp.exists(medium, "sendrecv")) {
        return st_media_sendrecv;
    }
    if (sdp.exists(medium, "inactive")) {
        return st_media_inactive;
    }
    return st_media_sendrecv;
}

// The leading decimal digits of a text as a number (0 when there are none),
// held to the range of an int.
int unsigned_number(const std::string& text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(value);
}

// The first value of the medium's own attribute, as a number; 0 when none.
int first_number(const sip::SdpMedium& medium, const char* name) {
    const std::vector<std::string> values = medium.attributeValues(name);
    return values.empty() ? 0 : unsigned_number(values.front());
}

int clock_rate(uint32_t rate) {
    return rate > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(rate);
}

// The SDP text of the message; none (logged) when it carries no SDP.
std::optional<std::string> sdp_text_of(const sip::Message& message) {
    if (message.contentLength() == 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Content length is 0");
        return std::nullopt;
    }
    const std::optional<sip::MimeType> type = message.contentType();
    if (type && type->is("application", "sdp")) {
        return message.body();
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "content is not of type sdp");
    if (type && type->is("multipart", "mixed")) {
        for (const sip::BodyPart& part : message.bodyParts()) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "content type  %s/%s found",
                        part.type.type.c_str(), part.type.subtype.c_str());
            if (part.type.is("application", "sdp")) {
                return part.body;
            }
        }
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "sdp content not found");
    return std::nullopt;
}

}  // namespace

void extract_codec_list(std::vector<sip::SdpCodec> codecs, st_protocol::media_info* info) {
    if (info == nullptr) {
        return;
    }
    for (sip::SdpCodec& codec : codecs) {
        const int rate = clock_rate(codec.rate);
        const auto family = st_protocol::media_info::family_of(info->type);
        if (family != st_protocol::media_info::family::custom &&
            !media::readsFormatParameters(codec.name, codec.parameters)) {
            // The engines would misread the payloads (an AMR peer's
            // bandwidth-efficient form, an H.264 peer that cannot take
            // fragments): the codec is left out, as if not offered.
            zlog_status(kModule, __PRETTY_FUNCTION__, "codec %s refused for its fmtp \"%s\"",
                        codec.name.c_str(), codec.parameters.c_str());
            continue;
        }
        switch (family) {
            case st_protocol::media_info::family::audio:
                info->audio_codecs->values.emplace_back(codec.payloadType, codec.name,
                                                        std::move(codec.parameters), rate, 1);
                break;
            case st_protocol::media_info::family::video:
                info->video_codecs->values.emplace_back(codec.payloadType, codec.name,
                                                        std::move(codec.parameters), rate);
                break;
            case st_protocol::media_info::family::custom:
                info->custom_codecs->values.emplace_back(codec.payloadType, codec.name,
                                                         std::move(codec.parameters), rate);
                break;
        }
    }
}

void extract_connection_list(const sip::SdpMedium* medium, st_protocol::media_info* info) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (medium == nullptr || info == nullptr) {
        return;
    }
    const std::vector<std::string> candidates = medium->attributeValues("candidate");
    const std::vector<std::string> sid1 = medium->attributeValues("sid1");
    const std::vector<std::string> sid2 = medium->attributeValues("sid2");
    const size_t found = candidates.size() + sid1.size() + sid2.size();
    zlog_status(kModule, __PRETTY_FUNCTION__, "with attrs=%d", static_cast<int>(found));
    if (found == 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "no attrs found");
        return;
    }
    for (const std::string& candidate : candidates) {
        (void)info->attributes.set(candidate, "candidate");
    }
    if (!sid1.empty()) {
        (void)info->attributes.set(sid1.front(), "sid1");
        zlog_status(kModule, __PRETTY_FUNCTION__, "with sid1=%s", sid1.front().c_str());
    }
    if (!sid2.empty()) {
        (void)info->attributes.set(sid2.front(), "sid2");
        zlog_status(kModule, __PRETTY_FUNCTION__, "with sid2=%s", sid2.front().c_str());
    }
}

bool extract_sdp_params(const sip::Message* message, st_protocol::media_data& data,
                        const char* content) {
    std::optional<std::string> text;
    if (message == nullptr) {
        if (content == nullptr) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "both pMsh and pContent are null");
            return true;
        }
        text = std::string(content, std::strlen(content));
    } else {
        text = sdp_text_of(*message);
        if (!text) {
            return true;
        }
    }
    std::string error;
    const std::optional<sip::SdpSession> sdp = sip::SdpSession::parse(*text, &error);
    if (!sdp) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "***error*** - SDP not readable: %s",
                   error.c_str());
        return false;
    }
    if (sdp->media.empty()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "***error*** - No Media Descriptor");
        return true;
    }
    data.address = sdp->connection ? sdp->connection->address : std::string();
    if (!sdp->bandwidths.empty()) {
        data.bandwidth = clock_rate(sdp->bandwidths.front().value);
    }
    for (const sip::SdpMedium& medium : sdp->media) {
        st_protocol::media_info info(media_type(medium.name));
        info.port = medium.port;
        if (!medium.connections.empty() && !medium.connections.front().address.empty()) {
            info.address = medium.connections.front().address;
        } else if (sdp->connection) {
            info.address = sdp->connection->address;
        }
        extract_codec_list(medium.codecs(), &info);
        extract_connection_list(&medium, &info);
        info.mode = mode_of(*sdp, medium);
        info.ptime = first_number(medium, "ptime");
        info.max_ptime = first_number(medium, "maxptime");
        data.media.values.push_back(info);
    }
    return true;
}

}  // namespace rmp
