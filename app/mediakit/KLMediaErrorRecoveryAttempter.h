#pragma once
// The way out of the media kit's credit and sign-up errors: the voice
// service's page that sells credit (3000, 3002) or signs the user up for
// phone calls (3001), opened whatever option the user chose. Other codes
// do nothing. Each page's address is a setting of the "URLS" table under
// its default, the page on the voice web application's host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace os {
class Error;
}

// What runs a way out of an error, with the option the user chose.
class KLErrorRecoveryAttempter {
  public:
    virtual ~KLErrorRecoveryAttempter() = default;
    virtual bool attemptRecoveryFromError(const os::Error& error, unsigned optionIndex) = 0;
};

class KLMediaErrorRecoveryAttempter : public KLErrorRecoveryAttempter {
  public:
    // Opens an address (the application's openURL by default).
    using Opener = std::function<bool(const std::string& url)>;

    static std::shared_ptr<KLMediaErrorRecoveryAttempter> defaultMediaErrorRecoveryAttempter();
    static void dispose();

    KLMediaErrorRecoveryAttempter();
    explicit KLMediaErrorRecoveryAttempter(Opener opener);

    // Whether a page was opened.
    bool attemptRecoveryFromError(const os::Error& error, unsigned optionIndex) override;
    // The page for a code, or nothing.
    static std::optional<std::string> recoveryURLForCode(int64_t code);

  private:
    Opener opener_;
};
