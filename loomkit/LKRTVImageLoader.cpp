/*
 * Carries an image load from its request to the redraw of the drawables waiting for it.
 * loaderWithURL builds and starts the loader; the URL manager then reports data or an error, and
 * either handler updates the set, asks the delegate for redraws and ends in finish. The headers
 * hook and the manager are process-wide and are read when a loader is made, so later changes do
 * not reach existing loaders.
 */
#include "loomkit/LKRTVImageLoader.h"

#include <algorithm>

#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/url/LKURLManager.h"

namespace {

struct LoaderSlots {
    LKRTVImageLoader::CommonHeaders headers;
    std::shared_ptr<LKURLManager> manager;  // none: the shared manager
};

LoaderSlots& loaderSlots() {
    static auto* s = new LoaderSlots();  // kept for the life of the process
    return *s;
}

// The fallback shown in place of an image that could not be loaded.
gfx::ImagePtr fallbackFor(const LKRTVImageDrawable& drawable) {
    const auto large = LKRTVDrawable::kitImage("missing-large.png");
    // A box too small in either direction gets the small picture, as does every box when the large
    // one cannot be loaded.
    if (large &&
        (drawable.width() < large->size().width || drawable.height() < large->size().height)) {
        return LKRTVDrawable::kitImage("missing-small.png");
    }
    return large ? large : LKRTVDrawable::kitImage("missing-small.png");
}

}  // namespace

void LKRTVImageLoader::setCommonHeaders(CommonHeaders headers) {
    loaderSlots().headers = std::move(headers);
}

void LKRTVImageLoader::setURLManager(std::shared_ptr<LKURLManager> manager) {
    loaderSlots().manager = std::move(manager);
}

LKURLRequest LKRTVImageLoader::requestForURL(const std::string& url) {
    LKURLRequest request(url);
    // The hook edits the request in place, before the constructor stores it for loading and for
    // the drawables.
    if (loaderSlots().headers) {
        loaderSlots().headers(request);
    }
    return request;
}

std::shared_ptr<LKRTVImageLoader> LKRTVImageLoader::loaderWithURL(
    const std::string& url, std::shared_ptr<LKRTVImageDrawable> drawable,
    LKRTVImageLoaderDelegate* delegate) {
    // The private constructor rules out make_shared. Starting is a separate step because
    // weak_from_this gives an empty pointer until a shared_ptr owns the loader.
    std::shared_ptr<LKRTVImageLoader> loader(
        new LKRTVImageLoader(url, std::move(drawable), delegate));
    loader->start();
    return loader;
}

LKRTVImageLoader::LKRTVImageLoader(const std::string& url,
                                   std::shared_ptr<LKRTVImageDrawable> drawable,
                                   LKRTVImageLoaderDelegate* delegate)
    : delegate_(delegate), url_(url), request_(requestForURL(url)) {
    addDrawableToUpdate(std::move(drawable));
}

void LKRTVImageLoader::start() {
    auto manager = loaderSlots().manager ? loaderSlots().manager : LKURLManager::sharedManager();
    // Remembering the manager lets the destructor cancel with the one that took the load, even if
    // setURLManager has since chosen another. The weak reference does not keep it alive.
    manager_ = manager;
    manager->loadRequest(request_, weak_from_this());
}

LKRTVImageLoader::~LKRTVImageLoader() {
    if (auto manager = manager_.lock()) {
        manager->removeAllConnectionsForDelegate(this);
    }
}

void LKRTVImageLoader::addDrawableToUpdate(std::shared_ptr<LKRTVImageDrawable> drawable) {
    // Null and repeated drawables are skipped, so each one is refreshed once per report.
    if (drawable && std::find(drawables_.begin(), drawables_.end(), drawable) == drawables_.end()) {
        drawables_.push_back(std::move(drawable));
    }
}

void LKRTVImageLoader::removeDrawableFromUpdate(const LKRTVImageDrawable* drawable) {
    std::erase_if(drawables_, [&](const auto& d) { return d.get() == drawable; });
}

void LKRTVImageLoader::managerDidLoadData(const std::string& data, LKStringEncoding) {
    // The bytes are decoded once and the drawables share the resulting image.
    const gfx::ImagePtr image = LKRTVImageDrawable::decodeImage(os::Data(data.begin(), data.end()));
    for (const auto& drawable : drawables_) {
        if (image) {
            // With the request set, a drawable whose stored image is later cleared can draw from
            // the cache again.
            drawable->setRequest(request_);
            drawable->setStoredImage(image);
        }
        // Bytes that are no picture leave an empty box.
        if (delegate_) {
            delegate_->setNeedsDisplayInRect(drawable->rect());
        }
    }
    finish();
}

void LKRTVImageLoader::managerDidFailWithError(const os::Error&) {
    for (const auto& drawable : drawables_) {
        // The fallback is chosen for each drawable, since drawables of the same URL can differ in
        // size.
        drawable->setStoredImage(fallbackFor(*drawable));
        drawable->setFillStyle(0);
        drawable->setEffect(0);
        if (delegate_) {
            delegate_->setNeedsDisplayInRect(drawable->rect());
        }
    }
    finish();
}

// Both outcomes end here. No member may be used after the delegate's call, because the loader can
// be destroyed once self goes out of scope.
void LKRTVImageLoader::finish() {
    auto self = shared_from_this();  // the delegate drops its reference
    if (delegate_) {
        delegate_->loaderDidFinishLoading(*this);
    }
}
