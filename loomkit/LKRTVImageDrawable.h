#pragma once
// LKRTVImageDrawable: an image on a rich-text page, with an optional
// caption block drawn under it. The image is the stored one once the view's
// loading has set it; until then it is drawn from the URL cache when the
// cache has the request's reply (through the cached-image source the URL
// layer installs), else as a placeholder (and the miss is logged).
//
// effect: 0 none, 1 rounded corners with a bevel, 2 a white frame with a
// drop shadow. fillStyle: 0 natural size from the top left, 1 centred
// crop, 2 top left in a frame the drawable's size; other values draw no
// image. state is 1 while touched (the image is darkened). totalHeight is
// the image area's height plus the caption's.
//
// Bytes from outside become a picture only through decodeImage, which
// reads the PNG or JPEG header first and refuses pictures of more than
// kLKRTVMaximumImagePixels (or wider or higher than kLKRTVMaximumImagePixelSide).

#include <functional>
#include <optional>

#include "loomkit/LKRTVDivDrawable.h"
#include "platform/os/URLRequest.h"
#include "platform/os/Value.h"

inline constexpr int kLKRTVMaximumImagePixelSide = 4096;
inline constexpr int64_t kLKRTVMaximumImagePixels = 2048 * 2048;

class LKRTVImageDrawable : public LKRTVDrawable {
  public:
    // The pixel size a PNG or JPEG header declares; none for other bytes.
    static std::optional<gfx::Size> declaredPixelSize(const os::Data& bytes);
    // The picture, when its header declares a size within the bounds and
    // the bytes decode; else none.
    static gfx::ImagePtr decodeImage(const os::Data& bytes);

    const std::optional<os::URLRequest>& request() const { return request_; }
    void setRequest(std::optional<os::URLRequest> request) { request_ = std::move(request); }
    const gfx::ImagePtr& storedImage() const { return storedImage_; }
    void setStoredImage(gfx::ImagePtr image) { storedImage_ = std::move(image); }
    const std::shared_ptr<LKRTVDivDrawable>& caption() const { return caption_; }
    void setCaption(std::shared_ptr<LKRTVDivDrawable> caption) { caption_ = std::move(caption); }
    const std::optional<LKRTActionList>& actions() const { return actions_; }
    void setActions(std::optional<LKRTActionList> actions) { actions_ = std::move(actions); }
    // The block that holds the image (not owned).
    LKRTVDivDrawable* parentDiv() const { return parentDiv_; }
    void setParentDiv(LKRTVDivDrawable* parent) { parentDiv_ = parent; }
    uint8_t effect() const { return effect_; }
    void setEffect(uint8_t effect) { effect_ = effect; }
    uint8_t fillStyle() const { return fillStyle_; }
    void setFillStyle(uint8_t style) { fillStyle_ = style; }

    uint16_t height() const override { return height_; }
    void setHeight(double height) override { height_ = LKRTVCoord(height); }
    uint8_t state() const override { return state_; }
    void setState(uint8_t state) override { state_ = state; }
    uint16_t totalHeight() const override;
    gfx::Rect rect() const override;
    bool hasTrigger() const override { return actions_.has_value(); }
    void triggerAction(const LKRTVTriggerInfo& info) override { runActions(actions_); }
    void drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) override;
    void logIntoFile(std::FILE* file) const override;
    LKRTVLineKind lineKind() const override { return LKRTVLineKind::Image; }

    // The bytes the URL cache holds for a request, or none: the shared
    // LKURLCache unless another source is set.
    using CachedImageSource = std::function<std::optional<os::Data>(const os::URLRequest&)>;
    static void setCachedImageSource(CachedImageSource source);

  private:
    gfx::ImagePtr imageToDraw() const;
    void drawPlaceholder(gfx::GraphicsContext& ctx, double x, double y);
    void drawImage(gfx::GraphicsContext& ctx, const gfx::Image& image, double x, double y);

    std::optional<os::URLRequest> request_;
    gfx::ImagePtr storedImage_;
    std::shared_ptr<LKRTVDivDrawable> caption_;
    std::optional<LKRTActionList> actions_;
    LKRTVDivDrawable* parentDiv_ = nullptr;
    uint16_t height_ = 0;
    uint8_t effect_ = 0;
    uint8_t fillStyle_ = 0;
    uint8_t state_ = 0;
};
