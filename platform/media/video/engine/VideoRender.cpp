#include "platform/media/video/engine/VideoRender.h"

#include <vector>

#include "platform/os/RunLoop.h"
#include "platform/ui/VideoRenderView.h"

namespace media::video {

namespace {

class ViewRenderer : public Renderer {
  public:
    explicit ViewRenderer(std::weak_ptr<ui::View> view) : view_(std::move(view)) {}
    bool drawsIntoView() const override { return true; }
    void render(const I420Frame& picture) override {
        auto view = std::static_pointer_cast<ui::VideoRenderView>(view_.lock());
        if (!view || picture.empty()) {
            return;
        }
        view->submitFrame(picture.width(), picture.height(), gfx::PixelFormat::I420,
                          picture.bytes().data(), static_cast<size_t>(picture.stride(0)));
        ++rendered_;
    }

  private:
    std::weak_ptr<ui::View> view_;
};

class CallbackRenderer : public Renderer {
  public:
    explicit CallbackRenderer(GIPSVideoRenderCallback* callback) : callback_(callback) {}
    bool drawsIntoView() const override { return false; }
    void render(const I420Frame& picture) override {
        if (picture.empty()) {
            return;
        }
        if (picture.width() != width_ || picture.height() != height_) {
            width_ = picture.width();
            height_ = picture.height();
            callback_->FrameSizeChange(width_, height_, 1);
        }
        buffer_.assign(picture.bytes().begin(), picture.bytes().end());
        callback_->DeliverFrame(buffer_.data(), static_cast<int>(buffer_.size()),
                                picture.timestamp);
        ++rendered_;
    }

  private:
    GIPSVideoRenderCallback* callback_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<Renderer> Renderer::forView(ui::VideoRenderView* view, bool stretch) {
    if (view == nullptr) {
        return nullptr;
    }
    std::weak_ptr<ui::View> weak = view->weak_from_this();
    if (weak.expired()) {
        return nullptr;
    }
    // The view's fitting is changed on the main thread, where views live.
    os::RunLoop::main().performSoon([weak, stretch] {
        if (auto v = weak.lock()) {
            v->setContentMode(stretch ? ui::ContentMode::ScaleToFill
                                      : ui::ContentMode::ScaleAspectFit);
        }
    });
    return std::make_unique<ViewRenderer>(std::move(weak));
}

std::unique_ptr<Renderer> Renderer::forCallback(int videoType, GIPSVideoRenderCallback* callback) {
    if (callback == nullptr || videoType != kGIPSVideoI420) {
        return nullptr;
    }
    return std::make_unique<CallbackRenderer>(callback);
}

}  // namespace media::video
