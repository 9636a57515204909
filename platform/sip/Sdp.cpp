#include "platform/sip/Sdp.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "platform/sip/OsipFields.h"
#include "platform/sip/OsipSupport.h"

namespace sip {

namespace {

struct StaticType {
    int payloadType;
    const char* name;
    uint32_t rate;
    const char* channels;
};

constexpr StaticType kStaticTypes[] = {
    {0, "PCMU", 8000, ""},   {3, "GSM", 8000, ""},    {4, "G723", 8000, ""},
    {5, "DVI4", 8000, ""},   {6, "DVI4", 16000, ""},  {7, "LPC", 8000, ""},
    {8, "PCMA", 8000, ""},   {9, "G722", 8000, ""},   {10, "L16", 44100, "2"},
    {11, "L16", 44100, ""},  {12, "QCELP", 8000, ""}, {13, "CN", 8000, ""},
    {14, "MPA", 90000, ""},  {15, "G728", 8000, ""},  {16, "DVI4", 11025, ""},
    {17, "DVI4", 22050, ""}, {18, "G729", 8000, ""},  {25, "CelB", 90000, ""},
    {26, "JPEG", 90000, ""}, {28, "nv", 90000, ""},   {31, "H261", 90000, ""},
    {32, "MPV", 90000, ""},  {33, "MP2T", 90000, ""}, {34, "H263", 90000, ""},
};

template <typename T>
std::optional<T> toNumber(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string str(const char* s) {
    return s != nullptr ? std::string(s) : std::string();
}

// An oSIP copy of the text without CR, LF and NUL.
char* clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    return osip_strdup(out.c_str());
}

char* cleanOrNull(std::string_view text) {
    return text.empty() ? nullptr : clean(text);
}

std::vector<SdpAttribute> attributesOf(const osip_list_t* list) {
    std::vector<SdpAttribute> out;
    detail::forEach<sdp_attribute_t>(list, [&](const sdp_attribute_t* a) {
        out.push_back(SdpAttribute{str(a->a_att_field), str(a->a_att_value)});
    });
    return out;
}

std::vector<SdpBandwidth> bandwidthsOf(const osip_list_t* list) {
    std::vector<SdpBandwidth> out;
    detail::forEach<sdp_bandwidth_t>(list, [&](const sdp_bandwidth_t* b) {
        out.push_back(
            SdpBandwidth{str(b->b_bwtype), toNumber<uint32_t>(str(b->b_bandwidth)).value_or(0)});
    });
    return out;
}

SdpConnection connectionOf(const sdp_connection_t* c) {
    return SdpConnection{str(c->c_nettype), str(c->c_addrtype), str(c->c_addr),
                         str(c->c_addr_multicast_ttl), str(c->c_addr_multicast_int)};
}

void addConnection(sdp_message_t* sdp, int media, const SdpConnection& c) {
    sdp_message_c_connection_add(sdp, media, clean(c.netType), clean(c.addrType), clean(c.address),
                                 cleanOrNull(c.ttl), cleanOrNull(c.addressCount));
}

void addAttributes(sdp_message_t* sdp, int media, const std::vector<SdpAttribute>& attributes) {
    for (const auto& a : attributes) {
        sdp_message_a_attribute_add(sdp, media, clean(a.name), cleanOrNull(a.value));
    }
}

void addBandwidths(sdp_message_t* sdp, int media, const std::vector<SdpBandwidth>& bandwidths) {
    for (const auto& b : bandwidths) {
        sdp_message_b_bandwidth_add(sdp, media, clean(b.type), clean(std::to_string(b.value)));
    }
}

bool hasAttributeIn(const std::vector<SdpAttribute>& attributes, std::string_view name) {
    for (const auto& a : attributes) {
        if (a.name == name)
            return true;
    }
    return false;
}

std::vector<std::string> valuesIn(const std::vector<SdpAttribute>& attributes,
                                  std::string_view name) {
    std::vector<std::string> out;
    for (const auto& a : attributes) {
        if (a.name == name)
            out.push_back(a.value);
    }
    return out;
}

// The values of the rtpmap (or fmtp) attributes by payload type: "96
// opus/48000/2" gives "opus/48000/2" for "96"; the first of a type counts.
std::unordered_map<std::string_view, std::string_view> valuesByPayload(
    const std::vector<SdpAttribute>& attributes, std::string_view name) {
    std::unordered_map<std::string_view, std::string_view> out;
    for (const auto& a : attributes) {
        if (a.name != name)
            continue;
        const std::string_view v = a.value;
        const size_t space = v.find(' ');
        std::string_view rest;
        if (space != std::string_view::npos) {
            rest = v.substr(space + 1);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
        out.emplace(v.substr(0, space), rest);
    }
    return out;
}

// The text with every line ended by CRLF (the parser reads past the end of
// lines ended by a bare LF or CR); an error when it holds NUL or more
// media, formats or lines than the bounds take.
const char* normalized(std::string_view text, std::string& out) {
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.append("\r\n");
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n");
        } else if (c == '\0') {
            return "malformed session description";
        } else {
            out.push_back(c);
        }
    }
    size_t media = 0;
    size_t lines = 0;  // of the section
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find("\r\n", at);
        end = end == std::string::npos ? out.size() : end;
        const std::string_view line(out.data() + at, end - at);
        at = end + 2;
        if (line.substr(0, 2) != "m=") {
            if (++lines > SdpSession::kMaxSectionLines)
                return "too many lines in a section of the session description";
            continue;
        }
        lines = 0;
        if (++media > SdpSession::kMaxMedia)
            return "too many media in the session description";
        // "m=<media> <port> <proto> <fmt> …": the words past the third.
        size_t words = 0;
        for (size_t i = 2; i < line.size(); ++i) {
            if (line[i] != ' ' && (i == 2 || line[i - 1] == ' ') &&
                ++words > 3 + SdpMedium::kMaxFormats)
                return "too many formats in a medium of the session description";
        }
    }
    return nullptr;
}

}  // namespace

std::optional<SdpCodec> staticPayloadType(int payloadType) {
    for (const auto& t : kStaticTypes) {
        if (t.payloadType == payloadType) {
            return SdpCodec{t.name, t.payloadType, t.rate, t.channels, {}};
        }
    }
    return std::nullopt;
}

void SdpMedium::addCodec(const SdpCodec& codec) {
    const std::string pt = std::to_string(codec.payloadType);
    formats.push_back(pt);
    std::string map = pt + " " + codec.name + "/" + std::to_string(codec.rate);
    if (!codec.encodingParameters.empty()) {
        map += "/" + codec.encodingParameters;
    }
    attributes.push_back(SdpAttribute{"rtpmap", map});
    if (!codec.parameters.empty()) {
        attributes.push_back(SdpAttribute{"fmtp", pt + " " + codec.parameters});
    }
}

std::vector<SdpCodec> SdpMedium::codecs() const {
    std::vector<SdpCodec> out;
    const auto rtpmaps = valuesByPayload(attributes, "rtpmap");
    const auto fmtps = valuesByPayload(attributes, "fmtp");
    for (const auto& format : formats) {
        const auto pt = toNumber<int>(format);
        if (!pt) {
            continue;  // not an RTP payload type
        }
        SdpCodec codec;
        codec.payloadType = *pt;
        if (const auto map = rtpmaps.find(format); map != rtpmaps.end()) {
            const std::string_view m = map->second;
            const size_t slash1 = m.find('/');
            codec.name = std::string(m.substr(0, slash1));
            if (slash1 != std::string_view::npos) {
                const size_t slash2 = m.find('/', slash1 + 1);
                codec.rate =
                    toNumber<uint32_t>(m.substr(slash1 + 1, slash2 == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : slash2 - slash1 - 1))
                        .value_or(0);
                if (slash2 != std::string_view::npos) {
                    codec.encodingParameters = std::string(m.substr(slash2 + 1));
                }
            }
        } else if (auto known = staticPayloadType(*pt)) {
            codec = *known;
        }
        if (const auto fmtp = fmtps.find(format); fmtp != fmtps.end()) {
            codec.parameters = std::string(fmtp->second);
        }
        out.push_back(std::move(codec));
    }
    return out;
}

void SdpMedium::addAttribute(std::string n, std::string v) {
    attributes.push_back(SdpAttribute{std::move(n), std::move(v)});
}

bool SdpMedium::hasAttribute(std::string_view n) const {
    return hasAttributeIn(attributes, n);
}

std::vector<std::string> SdpMedium::attributeValues(std::string_view n) const {
    return valuesIn(attributes, n);
}

void SdpSession::addAttribute(std::string n, std::string v) {
    attributes.push_back(SdpAttribute{std::move(n), std::move(v)});
}

bool SdpSession::hasAttribute(std::string_view n) const {
    return hasAttributeIn(attributes, n);
}

std::vector<std::string> SdpSession::attributeValues(std::string_view n) const {
    return valuesIn(attributes, n);
}

bool SdpSession::exists(const SdpMedium& medium, std::string_view n) const {
    return medium.hasAttribute(n) || hasAttribute(n);
}

namespace {

SdpMedium mediumOf(const sdp_media_t* media) {
    SdpMedium m;
    m.name = str(media->m_media);
    m.port = toNumber<uint16_t>(str(media->m_port)).value_or(0);
    m.portCount = toNumber<uint32_t>(str(media->m_number_of_port)).value_or(0);
    m.protocol = str(media->m_proto);
    detail::forEach<char>(&media->m_payloads, [&](const char* f) { m.formats.emplace_back(f); });
    m.information = str(media->i_info);
    detail::forEach<sdp_connection_t>(&media->c_connections, [&](const sdp_connection_t* c) {
        m.connections.push_back(connectionOf(c));
    });
    m.bandwidths = bandwidthsOf(&media->b_bandwidths);
    m.attributes = attributesOf(&media->a_attributes);
    return m;
}

}  // namespace

std::optional<SdpSession> SdpSession::parse(std::string_view text, std::string* error) {
    detail::ensureOsipInitialized();
    auto fail = [&](const char* why) -> std::optional<SdpSession> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    std::string buffer;
    if (const char* why = normalized(text, buffer)) {
        return fail(why);
    }
    sdp_message_t* sdp = nullptr;
    if (sdp_message_init(&sdp) != 0) {
        throw std::bad_alloc();
    }
    if (sdp_message_parse(sdp, buffer.c_str()) != 0) {
        sdp_message_free(sdp);
        return fail("malformed session description");
    }
    SdpSession s;
    s.version = toNumber<int>(str(sdp->v_version)).value_or(0);
    s.origin.user = str(sdp->o_username);
    s.origin.sessionId = toNumber<uint64_t>(str(sdp->o_sess_id)).value_or(0);
    s.origin.sessionVersion = toNumber<uint64_t>(str(sdp->o_sess_version)).value_or(0);
    s.origin.netType = str(sdp->o_nettype);
    s.origin.addrType = str(sdp->o_addrtype);
    s.origin.address = str(sdp->o_addr);
    s.name = str(sdp->s_name);
    s.information = str(sdp->i_info);
    if (sdp->c_connection != nullptr) {
        s.connection = connectionOf(sdp->c_connection);
    }
    s.bandwidths = bandwidthsOf(&sdp->b_bandwidths);
    detail::forEach<sdp_time_descr_t>(&sdp->t_descrs, [&](const sdp_time_descr_t* t) {
        s.times.push_back(SdpTime{toNumber<uint64_t>(str(t->t_start_time)).value_or(0),
                                  toNumber<uint64_t>(str(t->t_stop_time)).value_or(0)});
    });
    s.attributes = attributesOf(&sdp->a_attributes);
    detail::forEach<sdp_media_t>(&sdp->m_medias,
                                 [&](const sdp_media_t* m) { s.media.push_back(mediumOf(m)); });
    sdp_message_free(sdp);
    return s;
}

std::string SdpSession::toString() const {
    detail::ensureOsipInitialized();
    sdp_message_t* sdp = nullptr;
    if (sdp_message_init(&sdp) != 0) {
        throw std::bad_alloc();
    }
    sdp_message_v_version_set(sdp, clean(std::to_string(version)));
    sdp_message_o_origin_set(sdp, clean(origin.user.empty() ? "-" : origin.user),
                             clean(std::to_string(origin.sessionId)),
                             clean(std::to_string(origin.sessionVersion)), clean(origin.netType),
                             clean(origin.addrType), clean(origin.address));
    sdp_message_s_name_set(sdp, clean(name.empty() ? "-" : name));
    if (!information.empty()) {
        sdp_message_i_info_set(sdp, -1, clean(information));
    }
    if (connection && !connection->address.empty()) {
        addConnection(sdp, -1, *connection);
    }
    addBandwidths(sdp, -1, bandwidths);
    if (times.empty()) {
        sdp_message_t_time_descr_add(sdp, clean("0"), clean("0"));
    }
    for (const auto& t : times) {
        sdp_message_t_time_descr_add(sdp, clean(std::to_string(t.start)),
                                     clean(std::to_string(t.stop)));
    }
    addAttributes(sdp, -1, attributes);
    for (size_t i = 0; i < media.size(); ++i) {
        const SdpMedium& m = media[i];
        const int pos = static_cast<int>(i);
        sdp_message_m_media_add(sdp, clean(m.name), clean(std::to_string(m.port)),
                                m.portCount != 0 ? clean(std::to_string(m.portCount)) : nullptr,
                                clean(m.protocol));
        for (const auto& f : m.formats) {
            sdp_message_m_payload_add(sdp, pos, clean(f));
        }
        if (!m.information.empty()) {
            sdp_message_i_info_set(sdp, pos, clean(m.information));
        }
        for (const auto& c : m.connections) {
            if (!c.address.empty()) {
                addConnection(sdp, pos, c);
            }
        }
        addBandwidths(sdp, pos, m.bandwidths);
        addAttributes(sdp, pos, m.attributes);
    }
    char* out = nullptr;
    const int rc = sdp_message_to_str(sdp, &out);
    sdp_message_free(sdp);
    if (rc != 0) {
        osip_free(out);
        return {};
    }
    return detail::takeOsipString(out);
}

}  // namespace sip
