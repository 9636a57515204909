/*
 * Converts UTF-8 text to the SDK's counted strings and back. On the way out, the bytes are copied
 * or converted into a ZMediaPODString, and pod() points into that object. On the way back, the
 * counted bytes are copied into a new string, so the result does not depend on the SDK's memory.
 */
#include "app/mediakit/NSString+ZMediaKitAdditions.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// The ISO Latin-1 bytes of a UTF-8 text, or nothing when a character lies
// beyond U+00FF or the text is not UTF-8.
std::optional<std::string> latin1FromUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Two-byte sequences C2 80 to C3 BF are U+0080 to U+00FF.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
            (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
            // The lead byte gives the top two bits, the second byte the low six: C3 A9 becomes (3
            // << 6) | 0x29 = 0xE9.
            out.push_back(
                static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
            ++i;
            continue;
        }
        // Longer sequences, stray continuation bytes and a lead byte cut off at the end fail the
        // whole text, with no partial result.
        return std::nullopt;
    }
    return out;
}

std::string utf8FromLatin1(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

ZMediaPODString ZMediaPODString::zPODStringUsingEncoding(const std::string& text,
                                                         ZMediaStringEncoding encoding) {
    ZMediaPODString s;
    // UTF-8 is taken as it is, without a validity check, so only Latin-1 can leave converted_
    // false.
    if (encoding == ZMediaStringEncoding::UTF8) {
        s.bytes_ = text;
        s.converted_ = true;
    } else if (auto latin1 = latin1FromUtf8(text)) {
        s.bytes_ = std::move(*latin1);
        s.converted_ = true;
    }
    return s;
}

tag_pod_string ZMediaPODString::pod() const {
    if (!converted_) {
        return tag_pod_string{0, nullptr};
    }
    return tag_pod_string{static_cast<uint32_t>(bytes_.size()), bytes_.c_str()};
}

std::string stringWithZPODString(const tag_pod_string& pod, ZMediaStringEncoding encoding) {
    if (pod.data == nullptr || pod.length == 0) {
        return std::string();
    }
    // The length bounds the search, so the bytes need no terminator.
    const size_t length = strnlen(pod.data, pod.length);
    return encoding == ZMediaStringEncoding::UTF8 ? std::string(pod.data, length)
                                                  : utf8FromLatin1(pod.data, length);
}
