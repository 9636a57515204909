#pragma once
// A failure reported to the application: a domain, a code and user info
// carrying the localised description and failure reason, and where the
// user can do something about it, a recovery suggestion and options.

#include <cstdint>
#include <string>

#include "platform/os/Value.h"

namespace os {

class Error {
  public:
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
    static constexpr const char* kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
    // An array of the button titles of the ways out, in order.
    static constexpr const char* kLocalizedRecoveryOptionsKey = "NSLocalizedRecoveryOptions";
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

    Error() = default;
    Error(std::string domain, int64_t code, Dictionary userInfo = {});
    // An error with the given description and, when not empty, failure reason.
    static Error make(std::string domain, int64_t code, const std::string& description,
                      const std::string& failureReason = "");

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }
    Dictionary& userInfo() { return userInfo_; }

    // The user info's description, else a generic text naming domain and code.
    std::string localizedDescription() const;
    // The user info's failure reason, or empty.
    std::string localizedFailureReason() const;

    bool operator==(const Error& o) const {
        return domain_ == o.domain_ && code_ == o.code_ && userInfo_ == o.userInfo_;
    }

  private:
    std::string domain_;
    int64_t code_ = 0;
    Dictionary userInfo_;
};

}  // namespace os
