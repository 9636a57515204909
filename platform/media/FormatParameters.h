#pragma once
// The format parameters (the SDP "a=fmtp:" text) of the engines' codecs:
// what the engines say of the payloads they send and read, and whether
// they can speak a codec as a peer's parameters describe it. Header only,
// for the SDP reader and the codec tables alike.
//
//   AMR   "octet-align=1": octet-aligned payloads (RFC 4867 section 4.4),
//         without CRCs, robust sorting or interleaving. A peer that does
//         not say octet-align=1 uses the bandwidth-efficient form, and one
//         that asks for CRCs, robust sorting or interleaving is refused.
//   H264  "packetization-mode=1": single NAL units and FU-A fragments are
//         sent, single NAL units, STAP-A and FU-A read (RFC 6184 section
//         6.3). A peer in mode 0 cannot read FU-A, the interleaved mode 2
//         is not read: both are refused.
// Every other codec has none and takes whatever a peer says.

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace media {

inline constexpr std::string_view kAmrFormatParameters = "octet-align=1";
inline constexpr std::string_view kH264FormatParameters = "packetization-mode=1";

namespace format_detail {

inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace format_detail

// The value of `key` (any case) in "key=value;key=value" text; "" for a
// key without a value, none when it is not there.
inline std::optional<std::string> formatParameter(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const size_t end = text.find(';');
        const std::string_view item = text.substr(0, end);
        const size_t equals = item.find('=');
        const std::string_view name = format_detail::trimmed(item.substr(0, equals));
        if (format_detail::sameText(name, key)) {
            return std::string(equals == std::string_view::npos
                                   ? std::string_view()
                                   : format_detail::trimmed(item.substr(equals + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// What the engines write for the codec of this name; empty for none.
inline std::string_view formatParametersFor(std::string_view codec) {
    if (format_detail::sameText(codec, "AMR")) {
        return kAmrFormatParameters;
    }
    if (format_detail::sameText(codec, "H264")) {
        return kH264FormatParameters;
    }
    return {};
}

// Whether the engines send and read the codec as `peer` (its fmtp text)
// describes it.
inline bool readsFormatParameters(std::string_view codec, std::string_view peer) {
    const auto is = [&](std::string_view key, std::string_view value) {
        const auto v = formatParameter(peer, key);
        return v && *v == value;
    };
    const auto absentOrZero = [&](std::string_view key) {
        const auto v = formatParameter(peer, key);
        return !v || *v == "0";
    };
    if (format_detail::sameText(codec, "AMR")) {
        return is("octet-align", "1") && absentOrZero("crc") && absentOrZero("robust-sorting") &&
               !formatParameter(peer, "interleaving");
    }
    if (format_detail::sameText(codec, "H264")) {
        return is("packetization-mode", "1");
    }
    return true;
}

}  // namespace media
