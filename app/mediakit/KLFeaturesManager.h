#pragma once
// The calling features the network allows this client, from the content
// server's features feed. One shared instance. `features` is a bit set,
// observable as "features"; it starts with every bit set (-1), so phone
// calls are allowed until a reply of the feed says otherwise. Bit 1:
// phone calls.
//
//   KLFeaturesManager::sharedManager()->updateFeatures();
//   ... the feed's reply, on the main loop: "features" changes
//
// A reply that cannot be read (no XML, no node, an attribute that is no
// number, a failed or oversized load) leaves the features as they were.
// Main thread only; the feed's load delivers on the main loop.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Observable.h"

namespace os {
class URLConnection;
}

inline constexpr const char* kKLFeaturesKey = "features";
inline constexpr int32_t kKLFeaturePhoneCalls = 1;
// The longest reply of the feed that is read.
inline constexpr int64_t kKLFeaturesMaximumReplyLength = 64 * 1024;

class KLFeaturesManager : public os::Observable,
                          public std::enable_shared_from_this<KLFeaturesManager> {
  public:
    static std::shared_ptr<KLFeaturesManager> sharedManager();
    static void dispose();

    // The content server from the application's preferences.
    KLFeaturesManager();
    ~KLFeaturesManager() override;

    // Loads the feed afresh (a load under way is dropped).
    void updateFeatures();
    // A load has started and not yet finished or failed.
    bool isUpdating() const;

    int32_t features() const { return features_; }
    void setFeatures(int32_t features);
    // "HOST[:PORT]".
    const std::string& contentServer() const { return contentServer_; }
    void setContentServer(std::string host) { contentServer_ = std::move(host); }
    // The feed's address for the content server.
    std::string featuresURL() const;

    // Applies a reply of the feed; false (features unchanged) when it
    // holds no readable phone-calls node.
    bool applyFeed(const std::string& reply);

  private:
    class Loader;
    int32_t features_ = -1;
    std::string contentServer_;
    std::shared_ptr<Loader> loader_;
    std::shared_ptr<os::URLConnection> connection_;
};
