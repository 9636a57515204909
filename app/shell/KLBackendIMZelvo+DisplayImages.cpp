// The messenger backend's display images: the image store answers, the
// display-image client downloads what is missing or expired, and every
// download ends in the store and in a notification on the main thread.

#include "app/shell/KLBackendIMZelvo+DisplayImages.h"

#include "app/model/KLIdentity.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/KLBackendIMZelvo+Conversions.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "platform/os/Log.h"

namespace {

using Conv = KLBackendIMZelvoConversions;
using Priority = os::Operation::Priority;

// Asked for on each use and not kept in a member, so every caller works on whatever defaultCache()
// returns at that moment.
std::shared_ptr<KLDataCacheImages> imageStore() {
    return KLDataCacheImages::defaultCache();
}

// Posts on the main thread and returns once it has been delivered.
void postOnMain(const char* name, const std::shared_ptr<KLIdentity>& identity,
                const gfx::ImagePtr& image, bool withImage) {
    os::Notification n;
    n.name = name;
    n.object = identity;
    // A null image leaves the key out, so an observer must read a missing
    // kKLBackendIMZelvoImageKey as no picture.
    if (withImage && image) {
        n.userInfo.set(kKLBackendIMZelvoImageKey,
                       os::Value(std::make_shared<KLBackendIMZelvoImage>(image)));
    }
    // The true makes the call wait for delivery. A caller must not hold a lock here that the main
    // thread or an observer may need.
    os::NotificationCenter::defaultCenter().postOnMainThread(std::move(n), true);
}

}  // namespace

// Answers at once with what the store has and never waits for the network. An expired picture is
// still returned while its replacement is fetched; the new one is announced by
// KLDisplayImageDidChangeNotification.
gfx::ImagePtr KLBackendIMZelvo::displayImageForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return nullptr;
    }
    bool cached = false;
    bool expired = false;
    auto image = imageStore()->displayImageForIdentity(identity, &cached, &expired);
    // Cached without an image is an answer too: the identity is known to have no picture. With
    // image null, cached true and expired false, null is returned and no download starts; without
    // the cached flag such an identity would be fetched again on every call.
    if ((image || cached) && !expired) {
        return image;
    }
    auto web = Conv::zmIdentityForKLIdentity(identity);
    // The test for a running download keeps repeated calls, for instance from a list being
    // redrawn, from starting the same download twice.
    if (displayImageService_ && web &&
        !displayImageService_->isDownloadingDisplayImageForIdentity(*web)) {
        displayImageService_->downloadDisplayImageForIdentity(
            web, kKLBackendIMZelvoDisplayImageSize, Priority::Normal);
    }
    return image;
}

// Does not ask the store first, so it fetches even when a fresh picture is held. Without an own
// identity the conversion yields null and nothing happens.
void KLBackendIMZelvo::downloadOwnDisplayImage() {
    auto web = Conv::zmIdentityForKLIdentity(messengerMe());
    if (displayImageService_ && web &&
        !displayImageService_->isDownloadingDisplayImageForIdentity(*web)) {
        displayImageService_->downloadDisplayImageForIdentity(
            web, kKLBackendIMZelvoDisplayImageSize, Priority::Normal);
    }
}

// The type chooses both the store entry that is read and the download that refills it. It must not
// be null, since it is turned into a std::string below.
gfx::ImagePtr KLBackendIMZelvo::ownImage(const char* type) {
    auto me = messengerMe();
    if (!me) {
        return nullptr;
    }
    bool cached = false;
    bool expired = false;
    auto image = imageStore()->displayImageForIdentity(me, &cached, &expired, type,
                                                       kKLBackendIMZelvoOwnImageExpiration);
    // Without a service nothing can be fetched, so even an expired picture is returned. Leaving
    // here also lets the code below use displayImageService_ without testing it again.
    if (((image || cached) && !expired) || !displayImageService_) {
        return image;
    }
    auto web = Conv::zmIdentityForKLIdentity(me);
    // The conversion to std::string makes this compare the text; two plain char pointers would be
    // compared by address.
    if (std::string(type) == kKLDisplayImageTypeAvatar) {
        if (!displayImageService_->isDownloadingAvatarImageForIdentity(
                *web, kKLBackendIMZelvoDisplayImageSize)) {
            displayImageService_->downloadAvatarImageForIdentity(
                web, kKLBackendIMZelvoDisplayImageSize, Priority::High);
        }
    } else if (!displayImageService_->isDownloadingCustomImageForIdentity(*web)) {
        displayImageService_->downloadCustomImageForIdentity(web, Priority::High);
    }
    return image;
}

gfx::ImagePtr KLBackendIMZelvo::myAvatarImage() {
    return ownImage(kKLDisplayImageTypeAvatar);
}

gfx::ImagePtr KLBackendIMZelvo::myCustomImage() {
    return ownImage(kKLDisplayImageTypeCustom);
}

// Reads the store only: unlike ownImage, a miss starts no download.
gfx::ImagePtr KLBackendIMZelvo::myPreviousImage() {
    auto me = messengerMe();
    return me ? imageStore()->displayImageForIdentity(me, nullptr, nullptr,
                                                      kKLDisplayImageTypePrevious,
                                                      kKLBackendIMZelvoOwnImageExpiration)
              : nullptr;
}

void KLBackendIMZelvo::setMyPreviousImage(const gfx::ImagePtr& image) {
    // The store is written only when there is an own identity, so the log line stands for a failed
    // write and not for a missing user.
    if (auto me = messengerMe();
        me && !imageStore()->addDisplayImage(image, me, kKLDisplayImageTypePrevious)) {
        os::log("backend: the previous own image was not stored");
    }
}

// Only uploads; the store is not touched here. All three of identity, image service and messenger
// service are needed, the last one for its crumb.
void KLBackendIMZelvo::setMyCustomImage(const gfx::ImagePtr& image) {
    auto me = messengerMe();
    if (!me || !displayImageService_ || !messengerService_) {
        return;
    }
    // A null image leaves the data empty, and the upload still goes out with it.
    std::string data;
    if (image) {
        const os::Data png = image->pngRepresentation();
        data.assign(png.begin(), png.end());
    }
    // The crumb is taken afresh from the messenger service before each upload, so the request does
    // not run with one set for an earlier upload.
    displayImageService_->setCrumb(messengerService_->crumb());
    displayImageService_->uploadCustomImageData(
        std::move(data), "image/png", Conv::zmIdentityForKLIdentity(me), Priority::Normal);
}

void KLBackendIMZelvo::resetSelfDisplayImages() {
    auto me = messengerMe();
    if (!me) {
        return;
    }
    // The identity is captured by value, so the pictures removed are those of the user at the time
    // of the call, even if the operation runs later. The previous image is left in the store.
    queue_->addOperation([me] {
        auto store = imageStore();
        (void)store->removeDisplayImageForIdentity(me, kKLDisplayImageTypeCustom);
        (void)store->removeDisplayImageForIdentity(me, kKLDisplayImageTypeAvatar);
    });
}

void KLBackendIMZelvo::resetDisplayImageForIdentities(
    const std::vector<ZMIdentityRef>& identities) {
    std::vector<std::shared_ptr<KLIdentity>> stale;
    for (const auto& web : identities) {
        // An identity whose picture is being downloaded is skipped: that download ends by writing
        // the store and posting its own notification.
        if (!web || (displayImageService_ &&
                     displayImageService_->isDownloadingDisplayImageForIdentity(*web))) {
            continue;
        }
        if (auto identity = Conv::klIdentityForZMIdentity(web)) {
            stale.push_back(std::move(identity));
        }
    }
    if (stale.empty()) {
        return;
    }
    queue_->addOperation([stale = std::move(stale)] {
        auto store = imageStore();
        // Each picture is removed before its notification goes out, so an observer that answers by
        // calling displayImageForIdentity misses the store and starts the new download. As
        // postOnMain waits, the identities are handled strictly one after another.
        for (const auto& identity : stale) {
            (void)store->removeDisplayImageForIdentity(identity);
            postOnMain(KLBackendIMZelvoDisplayImageUpdateNotification, identity, nullptr, false);
        }
    });
}

// Only the identities are passed on. The new picture is fetched when someone next asks for it.
void KLBackendIMZelvo::messengerServiceDidReceiveDisplayImageUpdates(
    ZMService&, const ZMDisplayImageUpdates& updates) {
    std::vector<ZMIdentityRef> identities;
    for (const auto& [identity, info] : updates) {
        identities.push_back(identity);
    }
    resetDisplayImageForIdentities(identities);
}

void KLBackendIMZelvo::endDisplayImageWrites() {
    if (displayImageService_) {
        // Takes the same lock as storeDownloadedImage. Once this returns, no write for this
        // service is under way, and a later one finds the delegate gone and gives up. Call it
        // before the store is erased, or a late download could still write to it.
        std::lock_guard<std::mutex> lock(imageWrites_);
        displayImageService_->setDelegate(nullptr);
    }
}

// The common end of the three download callbacks: decode, store, then announce. An identity that
// cannot be converted ends it without a trace.
void KLBackendIMZelvo::storeDownloadedImage(ZMDisplayImageService& service,
                                            const std::optional<std::string>& data,
                                            const ZMIdentityRef& web, const char* type,
                                            const char* notification) {
    auto identity = Conv::klIdentityForZMIdentity(web);
    if (!identity) {
        return;
    }
    gfx::ImagePtr image;
    // Missing or empty data leaves the image null. That null is stored and announced too, which is
    // how the store learns that an identity has no picture.
    if (data && !data->empty()) {
        image = gfx::Image::imageWithData(os::Data(data->begin(), data->end()));
    }
    {
        // A download that ends after its session was let go (a sign-out
        // with reset, all data erased) would put the last user's picture
        // into the store made afresh: it is dropped.
        std::lock_guard<std::mutex> lock(imageWrites_);
        // The test and the write share one hold of the lock; otherwise endDisplayImageWrites could
        // come between them.
        if (service.delegate() != this) {
            return;
        }
        // A failed write is only logged. The picture still reaches the observers through the
        // notification.
        if (!imageStore()->addDisplayImage(image, identity, type)) {
            os::log("backend: a downloaded display image was not stored");
        }
    }
    // Posted after the lock is released. The call waits for the main thread, and if that thread
    // were waiting for imageWrites_ in endDisplayImageWrites, neither would get any further.
    postOnMain(notification, identity, image, true);
}

void KLBackendIMZelvo::displayImageServiceDownloadedDisplayImageData(
    ZMDisplayImageService& service, const std::optional<std::string>& data,
    const ZMIdentityRef& identity, const std::optional<os::Error>&) {
    storeDownloadedImage(service, data, identity, "", KLDisplayImageDidChangeNotification);
}

void KLBackendIMZelvo::displayImageServiceDownloadedAvatarImageData(
    ZMDisplayImageService& service, const std::optional<std::string>& data,
    const ZMIdentityRef& identity, int, const std::optional<os::Error>&) {
    // Stored under the type that myAvatarImage reads, so an observer of the notification can ask
    // for it there.
    storeDownloadedImage(service, data, identity, kKLDisplayImageTypeAvatar,
                         KLBackendIMZelvoAvatarImageNotification);
}

void KLBackendIMZelvo::displayImageServiceDownloadedCustomImageData(
    ZMDisplayImageService& service, const std::optional<std::string>& data,
    const ZMIdentityRef& identity, const std::optional<os::Error>&) {
    storeDownloadedImage(service, data, identity, kKLDisplayImageTypeCustom,
                         KLBackendIMZelvoCustomImageNotification);
}
