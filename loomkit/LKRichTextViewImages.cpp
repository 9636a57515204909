// LKRichTextView: images on the line, their captions, and image loading.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/url/LKURLCache.h"
#include "platform/os/Strings.h"
#include "platform/os/URLString.h"

namespace {

// The most bytes an image file on a page may have.
constexpr off_t kMaximumImageFileBytes = 16 << 20;

// A drawable of the declared size; false when that size is past the bound
// (the drawable is then an empty box of the bounded size).
std::pair<std::shared_ptr<LKRTVImageDrawable>, bool> makeDrawable(gfx::Size size, uint8_t effect) {
    // Both sides have to be within the bound. When one is not, the callers leave the picture out
    // but still lay out the clamped box, so the line keeps a place for it.
    auto drawable = std::make_shared<LKRTVImageDrawable>();
    const bool sane = size.width <= kLKRTVMaximumImageSide && size.height <= kLKRTVMaximumImageSide;
    drawable->setWidth(std::min(size.width, kLKRTVMaximumImageSide));
    drawable->setHeight(std::min(size.height, kLKRTVMaximumImageSide));
    drawable->setEffect(effect);
    return {std::move(drawable), sane};
}

// The picture in a regular file of bounded size; none otherwise.
gfx::ImagePtr readImageFile(const std::string& path) {
    // Anything but a regular file is refused before it is opened, since reading a pipe, for
    // example, could block. A file of exactly 16777216 bytes (16 << 20) still passes.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kMaximumImageFileBytes) {
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    os::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LKRTVImageDrawable::decodeImage(bytes);
}

// Lets a caller compare with lower-case names, so "HTTPS" matches "https". The lambda takes an
// unsigned char because std::tolower is undefined for negative values.
std::string lowerScheme(const std::string& url) {
    std::string scheme = os::urlScheme(url);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return scheme;
}

}  // namespace

// The box takes its size from the picture itself. A null picture gives a box of 0 by 0 that is
// still placed, with its caption and actions.
void LKRichTextView::addImage(const gfx::ImagePtr& image, const std::optional<std::string>& caption,
                              const std::optional<LKRTActionList>& actions, uint8_t fillStyle,
                              uint8_t effect) {
    const gfx::Size size = image ? image->size() : gfx::Size{};
    auto [drawable, sane] = makeDrawable(size, effect);
    if (sane) {
        drawable->setStoredImage(image);
    }
    addImageDrawable(drawable, caption, actions, fillStyle, effect);
}

// The declared size, not the one in the file, decides the box. The file is read here, before
// layout goes on, and a failed read leaves the box without a picture.
void LKRichTextView::addImageWithPath(const std::string& path, gfx::Size size,
                                      const std::optional<std::string>& caption,
                                      const std::optional<LKRTActionList>& actions,
                                      uint8_t fillStyle, uint8_t effect) {
    auto [drawable, sane] = makeDrawable(size, effect);
    if (sane) {
        drawable->setStoredImage(readImageFile(path));
    }
    addImageDrawable(drawable, caption, actions, fillStyle, effect);
}

// A picture whose response is cached gets the request itself; otherwise it waits on a loader,
// shared with the other drawables of the same URL. A URL that may not be loaded still yields a
// placed, empty box.
void LKRichTextView::addImageWithURL(const std::string& url, gfx::Size size,
                                     const std::optional<std::string>& caption,
                                     const std::optional<LKRTActionList>& actions,
                                     uint8_t fillStyle, uint8_t effect) {
    auto [drawable, sane] = makeDrawable(size, effect);
    const std::string scheme = lowerScheme(url);
    // Pictures of a page come over the web only: no local files, no other schemes.
    const bool loadable =
        sane && (scheme == "http" || scheme == "https") && os::isValidURLString(url);
    std::shared_ptr<LKRTVImageLoader> loader;
    if (loadable) {
        const LKURLRequest request = LKRTVImageLoader::requestForURL(url);
        const auto cache = LKURLCache::sharedURLCache();
        if (cache && cache->cachedResponseExistsForRequest(request)) {
            drawable->setRequest(request);
        } else if (const auto it = imageLoaders_.find(url); it != imageLoaders_.end()) {
            // imageLoaders_ holds at most one loader per URL string, so a picture repeated on the
            // page does not start a second load.
            loader = it->second;
            loader->addDrawableToUpdate(drawable);
        } else {
            loader = LKRTVImageLoader::loaderWithURL(url, drawable, this);
            imageLoaders_[url] = loader;
        }
    }
    // The drawable joined its loader before its place on the line was certain. When the line
    // refuses it, it must leave the loader again, or the loader would update a drawable that is
    // not on the page. The loader is null for cached and unloadable pictures.
    if (!addImageDrawable(drawable, caption, actions, fillStyle, effect) && loader) {
        loader->removeDrawableFromUpdate(drawable.get());
    }
}

void LKRichTextView::addImageFromString(const std::string& text, gfx::Size size,
                                        const std::optional<std::string>& caption,
                                        const std::optional<LKRTActionList>& actions,
                                        uint8_t fillStyle, uint8_t effect) {
    // Text without a scheme is taken as a file path. A "file:" URL goes the other way and ends as
    // an empty box, because addImageWithURL loads only http and https.
    if (os::isValidURLString(text) && !os::urlScheme(text).empty()) {
        addImageWithURL(text, size, caption, actions, fillStyle, effect);
    } else {
        addImageWithPath(text, size, caption, actions, fillStyle, effect);
    }
}

// Puts a drawable on the current line and returns false when nothing was placed, which
// addImageWithURL relies on to undo its loader registration. The width must be final before the
// caption is laid out, and the caption must be attached before x is set.
bool LKRichTextView::addImageDrawable(const std::shared_ptr<LKRTVImageDrawable>& drawable,
                                      const std::optional<std::string>& caption,
                                      const std::optional<LKRTActionList>& actions,
                                      uint8_t fillStyle, uint8_t effect) {
    if (!drawable || maxLines_ == 0 || !lineBox_) {
        return false;
    }
    const double available = getAvailableWidth();
    // Effect 2 keeps 10 free on each side; flushLineBox adds the matching room above and below.
    const double margin = effect == 2 ? 10 : 0;
    // Finish the current line first if the picture does not fit beside what is there. On an empty
    // line the flush does nothing, and a picture that is still too wide is narrowed below.
    if (lineBox_->x + drawable->width() + 2 * margin > available) {
        flushLineBox();
    }
    if (drawable->width() + 2 * margin > available) {
        // Narrowed to the line, keeping the picture's proportions.
        const double oldWidth = drawable->width();
        // With 300 available and a margin of 10, a picture of 400 by 200 becomes 280 wide and
        // trunc(200 * 280 / 400) = 140 high.
        const double newWidth = std::max(0.0, available - 2 * margin);
        drawable->setWidth(newWidth);
        drawable->setHeight(std::trunc(double(drawable->height()) * drawable->width() / oldWidth));
    }
    if (caption) {
        // The caption goes through the ordinary text path into a div of its own. The current div
        // and line are set aside meanwhile and must be restored, together with the popped layout,
        // before the picture itself is placed.
        LKRTVDivDrawable* savedDiv = currentDiv_;
        std::unique_ptr<LineBox> savedLine = std::move(lineBox_);
        LayoutState& l = pushLayoutBlock();
        l.align = 2;
        l.color = theme_->fontColorCaptionInModules();
        l.fontStyle = theme_->fontStyleNormal();
        l.fontSize = theme_->fontSizeCaption();
        auto div = std::make_shared<LKRTVDivDrawable>();
        div->setWidth(drawable->width());
        div->setGradientColors({gfx::Color::clearColor()});
        currentDiv_ = div.get();
        lineBox_ = std::make_unique<LineBox>();
        addText(*caption);
        // Moves the last caption line into the div; without this it would be lost when the saved
        // line box comes back.
        flushLineBox();
        drawable->setCaption(std::move(div));
        popLayout();
        currentDiv_ = savedDiv;
        lineBox_ = std::move(savedLine);
    }
    // The x includes the left padding, while lineBox_->x does not. The alignment shift is still
    // missing here: flushLineBox adds it to the picture and the caption alike, so both must start
    // from the same x.
    drawable->setX(getCurrentLayout().leftPadding + lineBox_->x + margin);
    drawable->setFillStyle(fillStyle);
    if (drawable->caption()) {
        drawable->caption()->setX(drawable->x());
    }
    drawable->setEffect(effect);
    drawable->setActions(actions);
    drawable->setParentDiv(currentDiv_);
    lineBox_->append(drawable);
    lineBox_->x += drawable->width() + 2 * margin;
    return true;
}

// The entry goes only if it still holds this very loader; another loader registered under the same
// URL stays.
void LKRichTextView::loaderDidFinishLoading(LKRTVImageLoader& loader) {
    const auto it = imageLoaders_.find(loader.URL());
    if (it != imageLoaders_.end() && it->second.get() == &loader) {
        const auto keep = it->second;  // alive until this call returns
        imageLoaders_.erase(it);
    }
}
