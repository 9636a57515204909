#pragma once
// Session descriptions (RFC 4566) as values, read and written through
// oSIP's SDP parser and printer.
//
// The writer puts the lines in the order v, o, s, i, c, b, t, a, then per
// medium m, i, c, b, a; attribute lines keep the order in which they were
// added. Texts that would hold CR, LF or NUL lose those characters, so a
// value cannot add lines.
//
// The reader takes at most kMaxMedia media, kMaxFormats formats on one
// "m=" line and kMaxSectionLines lines (attributes and the others) in the
// session's part or in one medium; no offer of a real peer holds more, and
// a description with more is refused.
//
// Codecs: a medium's codecs come from the formats of its "m=" line in
// order, each described by its "a=rtpmap:" and "a=fmtp:" lines or, for the
// static payload types of RFC 3551 without rtpmap, by the static table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

struct SdpConnection {
    std::string netType = "IN";
    std::string addrType = "IP4";
    std::string address;
    std::string ttl;           // multicast TTL, empty when none
    std::string addressCount;  // multicast address count, empty when none

    bool operator==(const SdpConnection&) const = default;
};

struct SdpBandwidth {
    std::string type;  // "AS", "CT", "TIAS", …
    uint32_t value = 0;

    bool operator==(const SdpBandwidth&) const = default;
};

struct SdpAttribute {
    std::string name;
    std::string value;  // empty for a flag ("a=sendrecv")

    bool operator==(const SdpAttribute&) const = default;
};

struct SdpOrigin {
    std::string user = "-";
    uint64_t sessionId = 0;
    uint64_t sessionVersion = 0;
    std::string netType = "IN";
    std::string addrType = "IP4";
    std::string address;

    bool operator==(const SdpOrigin&) const = default;
};

struct SdpTime {
    uint64_t start = 0;
    uint64_t stop = 0;

    bool operator==(const SdpTime&) const = default;
};

struct SdpCodec {
    std::string name;  // "PCMU", "opus", … (empty for an unknown dynamic type)
    int payloadType = 0;
    uint32_t rate = 0;               // clock rate
    std::string encodingParameters;  // the third rtpmap field (audio channels), or empty
    std::string parameters;          // the fmtp parameters, or empty

    bool operator==(const SdpCodec&) const = default;
};

// The static payload type table of RFC 3551 (name, clock rate, channels).
std::optional<SdpCodec> staticPayloadType(int payloadType);

class SdpMedium {
  public:
    static constexpr size_t kMaxFormats = 128;  // as many as RTP has payload types

    std::string name;  // "audio", "video", "application", …
    uint16_t port = 0;
    uint32_t portCount = 0;  // 0: none written
    std::string protocol = "RTP/AVP";
    std::vector<std::string> formats;
    std::string information;  // i=
    std::vector<SdpConnection> connections;
    std::vector<SdpBandwidth> bandwidths;
    std::vector<SdpAttribute> attributes;

    // Appends the codec's payload type to the formats, an rtpmap attribute
    // and, when it has parameters, an fmtp attribute.
    void addCodec(const SdpCodec& codec);
    std::vector<SdpCodec> codecs() const;

    void addAttribute(std::string name, std::string value = {});
    bool hasAttribute(std::string_view name) const;
    // Every value of that attribute, in order.
    std::vector<std::string> attributeValues(std::string_view name) const;

    bool operator==(const SdpMedium&) const = default;
};

class SdpSession {
  public:
    static constexpr size_t kMaxMedia = 32;
    static constexpr size_t kMaxSectionLines = 256;

    int version = 0;
    SdpOrigin origin;
    std::string name = "-";
    std::string information;                  // i=
    std::optional<SdpConnection> connection;  // session-level c=
    std::vector<SdpBandwidth> bandwidths;
    std::vector<SdpTime> times;  // none written as one "t=0 0"
    std::vector<SdpAttribute> attributes;
    std::vector<SdpMedium> media;

    static std::optional<SdpSession> parse(std::string_view text, std::string* error = nullptr);
    std::string toString() const;

    void addAttribute(std::string name, std::string value = {});
    bool hasAttribute(std::string_view name) const;
    std::vector<std::string> attributeValues(std::string_view name) const;
    // Whether the medium has the attribute or, failing that, the session has it.
    bool exists(const SdpMedium& medium, std::string_view name) const;

    bool operator==(const SdpSession&) const = default;
};

}  // namespace sip
