#pragma once
// LKRTVImageLoader: the load of one image URL for a rich-text view. The
// first image drawable of a URL makes the loader, later drawables of the
// same URL join its set, and when the kit's URL manager reports the end of
// the load every drawable of the set is refreshed: on success each gets the
// request (its reply is now in the response cache) and the decoded image;
// on failure each shows the fallback image ("loomKit/missing-small.png"
// for a drawable narrower or lower than the large one, else
// "loomKit/missing-large.png") with fill style 0 and effect 0. Bytes that
// do not decode, or that declare a picture larger than
// kLKRTVMaximumImagePixels, leave the drawables as empty boxes. The
// delegate (the view) is asked to redraw each drawable's rectangle, then
// told that the loader has finished.
//
// Threads: main thread (the URL manager reports there). Ownership: the
// view keeps its loaders; a loader keeps its drawables and request, not
// its delegate. Destroying a loader cancels its load.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loomkit/url/LKURLManagerLoadDelegate.h"
#include "loomkit/url/LKURLRequest.h"
#include "platform/gfx/Geometry.h"

class LKRTVImageDrawable;
class LKRTVImageLoader;
class LKURLManager;

class LKRTVImageLoaderDelegate {
  public:
    virtual ~LKRTVImageLoaderDelegate() = default;
    virtual void loaderDidFinishLoading(LKRTVImageLoader& loader) = 0;
    virtual void setNeedsDisplayInRect(const gfx::Rect& rect) = 0;
};

class LKRTVImageLoader : public LKURLManagerLoadDelegate,
                         public std::enable_shared_from_this<LKRTVImageLoader> {
  public:
    // A loader for `url` with `drawable` in its set; its load has started.
    static std::shared_ptr<LKRTVImageLoader> loaderWithURL(
        const std::string& url, std::shared_ptr<LKRTVImageDrawable> drawable,
        LKRTVImageLoaderDelegate* delegate);
    ~LKRTVImageLoader() override;
    LKRTVImageLoader(const LKRTVImageLoader&) = delete;
    LKRTVImageLoader& operator=(const LKRTVImageLoader&) = delete;

    const std::string& URL() const { return url_; }
    const LKURLRequest& request() const { return request_; }
    const std::vector<std::shared_ptr<LKRTVImageDrawable>>& drawables() const { return drawables_; }
    void addDrawableToUpdate(std::shared_ptr<LKRTVImageDrawable> drawable);
    void removeDrawableFromUpdate(const LKRTVImageDrawable* drawable);

    void managerDidLoadData(const std::string& data, LKStringEncoding encoding) override;
    bool answersManagerDidFail() const override { return true; }
    void managerDidFailWithError(const os::Error& error) override;

    // The request of an image URL with the application's common headers.
    static LKURLRequest requestForURL(const std::string& url);
    // Sets the headers the application sends with all its requests (none
    // until the application installs its own).
    using CommonHeaders = std::function<void(os::URLRequest&)>;
    static void setCommonHeaders(CommonHeaders headers);
    // The manager loads go through: the shared one unless another is set.
    static void setURLManager(std::shared_ptr<LKURLManager> manager);

  private:
    LKRTVImageLoader(const std::string& url, std::shared_ptr<LKRTVImageDrawable> drawable,
                     LKRTVImageLoaderDelegate* delegate);
    void start();
    void finish();

    std::vector<std::shared_ptr<LKRTVImageDrawable>> drawables_;
    LKRTVImageLoaderDelegate* delegate_;
    std::string url_;
    LKURLRequest request_;
    std::weak_ptr<LKURLManager> manager_;
};
