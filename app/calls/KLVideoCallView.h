#pragma once
// KLVideoCallView: the view the media kit renders a call's video into (the
// video engine draws its frames into it as a window render target): one
// for the remote picture, full screen, one for the local preview, a small
// inset. Opaque and black until the first frame; a touch that ends on it
// tells the delegate (the in-call screen shows or hides its controls).

#include "platform/ui/VideoRenderView.h"

class KLVideoCallView;

class KLVideoCallViewDelegate {
  public:
    virtual ~KLVideoCallViewDelegate() = default;
    virtual void flipControls(KLVideoCallView& sender) = 0;
};

class KLVideoCallView : public ui::VideoRenderView {
  public:
    explicit KLVideoCallView(const ui::Rect& frame = ui::Rect());

    // Not retained.
    KLVideoCallViewDelegate* delegate() const { return delegate_; }
    void setDelegate(KLVideoCallViewDelegate* delegate) { delegate_ = delegate; }

    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  private:
    KLVideoCallViewDelegate* delegate_ = nullptr;
};
