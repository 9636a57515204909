#pragma once
// ui::ActivityIndicatorView: the spinning wheel of twelve spokes (white
// large 37 points, white or grey 20 points). While animating the wheel
// turns a step every 1/12 second on the process clock, each step having
// only its own rectangle drawn again, but only while it can be seen: out of
// a window, hidden (itself or a view it lies in), transparent, or while
// the screen is not shown (the host's window hidden) it arms no timer, and
// turns on once it is drawn again. It hides when stopped unless told
// otherwise.

#include <memory>

#include "platform/os/RunLoop.h"
#include "platform/ui/View.h"

namespace ui {

enum class ActivityIndicatorViewStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
  public:
    explicit ActivityIndicatorView(
        ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    ~ActivityIndicatorView() override;

    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // The spoke drawn brightest (0 to 11); moves on while animating.
    int step() const { return step_; }

    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;
    void didMoveToWindow() override;

    // In a window on a shown screen, and neither it nor a view it lies in
    // hidden or transparent.
    bool isShown() const;

  private:
    void startTimer();

    ActivityIndicatorViewStyle style_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
    int step_ = 0;
    os::TimerHandle timer_;  // turns the wheel while animating in a window
};

}  // namespace ui
