/*
 * Fetches a small XML feed and folds one flag of it into a bit set that observers watch.
 * updateFeatures() starts a connection with a fresh Loader as its delegate; the Loader collects
 * the body and, on status 200, hands it to applyFeed(), which parses it and ends in setFeatures().
 * The Loader holds its owner by bare pointer, so the manager calls forget() on it before replacing
 * it or dying. A null owner also marks a load as over.
 */
#include "app/mediakit/KLFeaturesManager.h"

#include "app/shell/KLAppPreferences.h"
#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "loomkit/xml/LKXMLReader.h"
#include "platform/os/Log.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/URLConnection.h"
#include "platform/os/URLRequest.h"

namespace {

os::SharedInstance<KLFeaturesManager>& featuresManagerInstance() {
    static os::SharedInstance<KLFeaturesManager> h;
    return h;
}

constexpr const char* kPhoneCallsNode = "/content/feed[@name='feature']/feature/pstn[@enabled]";

// A whole decimal number, or nothing.
std::optional<int64_t> integerOf(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    const std::string trimmed =
        first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // At most 18 characters, sign included: 18 nines are below the int64_t limit of
    // 9223372036854775807, so stoll below cannot fail for range.
    if (trimmed.empty() || trimmed.size() > 18) {
        return std::nullopt;
    }
    // Skips one sign, so "-1" is checked from index 1. A lone "-" leaves i equal to the size and
    // is refused, as is "1x".
    size_t i = trimmed[0] == '-' || trimmed[0] == '+' ? 1 : 0;
    if (i == trimmed.size() || trimmed.find_first_not_of("0123456789", i) != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(trimmed);
}

}  // namespace

class KLFeaturesManager::Loader : public os::URLConnectionDelegate {
  public:
    explicit Loader(KLFeaturesManager* owner) : owner_(owner) {}
    void forget() { owner_ = nullptr; }
    bool active() const { return owner_ != nullptr; }
    void didReceiveResponse(os::URLConnection&, const os::HTTPURLResponse& r) override {
        status_ = r.statusCode();
        // A further response on the same connection starts the body again, so the bytes of two
        // replies do not mix.
        body_.clear();
    }
    void didReceiveData(os::URLConnection&, const std::string& data) override { body_ += data; }
    void didFinishLoading(os::URLConnection&) override {
        if (owner_ == nullptr) {
            return;
        }
        os::log("features feed: status " + std::to_string(status_) + ", " +
                std::to_string(body_.size()) + " bytes");
        if (status_ == 200) {
            owner_->applyFeed(body_);
        }
        // Comes after applyFeed(), so isUpdating() is still true while the reply is applied. A
        // reply with another status or an unreadable body ends the load too.
        finish();
    }
    void didFailWithError(os::URLConnection&, const os::Error& error) override {
        if (owner_ != nullptr) {
            os::log("features feed failed: " + std::to_string(error.code()));
            finish();
        }
    }

  private:
    // The buffer goes; the finished load stays until the next one.
    void finish() {
        body_.clear();
        owner_ = nullptr;
    }
    KLFeaturesManager* owner_;
    std::string body_;
    int status_ = 0;
};

std::shared_ptr<KLFeaturesManager> KLFeaturesManager::sharedManager() {
    return featuresManagerInstance().get();
}

void KLFeaturesManager::dispose() {
    featuresManagerInstance().dispose();
}

KLFeaturesManager::KLFeaturesManager()
    : contentServer_(KLAppPreferences::sharedPreferences()->contentServerAddress()) {}

KLFeaturesManager::~KLFeaturesManager() {
    // Cut off first, so a late callback of the load finds a null owner and not this destroyed
    // object.
    if (loader_) {
        loader_->forget();
    }
    if (connection_) {
        connection_->cancel();
    }
}

std::string KLFeaturesManager::featuresURL() const {
    // Over TLS: the answer decides what the client offers.
    return "https://" + contentServer_ + "/zcontent/?feature=0&os=ios&ver=0&fmt=2.0";
}

void KLFeaturesManager::updateFeatures() {
    if (loader_) {
        loader_->forget();
    }
    if (connection_) {
        connection_->cancel();
    }
    os::URLRequest request(featuresURL());
    request.setMaximumReplyLength(kKLFeaturesMaximumReplyLength);
    loader_ = std::make_shared<Loader>(this);
    connection_ = os::URLConnection::connectionWithRequest(request, loader_);
}

bool KLFeaturesManager::isUpdating() const {
    return loader_ != nullptr && loader_->active();
}

void KLFeaturesManager::setFeatures(int32_t features) {
    // An equal value returns before didChangeValue(), so a feed that repeats the known flag does
    // not wake the observers.
    if (features == features_) {
        return;
    }
    features_ = features;
    didChangeValue(kKLFeaturesKey);
}

bool KLFeaturesManager::applyFeed(const std::string& reply) {
    os::Error error;
    const auto document = LKXMLReader::parseXMLString(reply, &error);
    if (!document || !document->rootElement()) {
        os::log("features feed: not XML");
        return false;
    }
    const auto nodes = document->rootElement()->elementsForXPath(kPhoneCallsNode, &error);
    if (!nodes || nodes->empty()) {
        os::log("features feed: no phone-calls node");
        return false;
    }
    const std::optional<int64_t> enabled = integerOf(nodes->front()->attributeNamed("enabled"));
    if (!enabled) {
        os::log("features feed: the phone-calls flag is no number");
        return false;
    }
    // Touches the phone-calls bit alone. From the initial -1, enabled 0 gives -1 & ~1 = -2, with
    // the other bits still set; enabled 1 then gives -2 | 1 = -1 again. Any nonzero number counts
    // as on.
    setFeatures(*enabled != 0 ? (features_ | kKLFeaturePhoneCalls)
                              : (features_ & ~kKLFeaturePhoneCalls));
    return true;
}
