#pragma once
// Texts crossing the SDK's function interface: a text made into the SDK's
// counted string (tag_pod_string) in UTF-8 or ISO Latin-1, and a counted
// string made into a text again.
//
//   ZMediaPODString user = zPODString(name);
//   info.login_name = user.pod();      // valid while `user` lives unchanged

#include <string>

#include "sdk/include/zcl/pod.h"

enum class ZMediaStringEncoding { UTF8, ISOLatin1 };

// A text converted for the SDK, owning the bytes its counted string points
// to. A text that cannot be converted gives length 0 and a null pointer;
// the empty text gives length 0 and a pointer to an empty C string.
class ZMediaPODString {
  public:
    ZMediaPODString() = default;
    static ZMediaPODString zPODStringUsingEncoding(const std::string& text,
                                                   ZMediaStringEncoding encoding);

    // Points into this object: valid while it lives and is not assigned.
    tag_pod_string pod() const;
    bool converted() const { return converted_; }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
    bool converted_ = false;
};

// UTF-8.
inline ZMediaPODString zPODString(const std::string& text) {
    return ZMediaPODString::zPODStringUsingEncoding(text, ZMediaStringEncoding::UTF8);
}

// The text (UTF-8) of the counted bytes in `encoding`, read up to the
// length or the first zero byte; a null pointer is the empty text.
std::string stringWithZPODString(const tag_pod_string& pod,
                                 ZMediaStringEncoding encoding = ZMediaStringEncoding::UTF8);
