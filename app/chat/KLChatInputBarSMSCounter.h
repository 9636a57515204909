#pragma once
// KLChatInputBarSMSCounter: the badge under the network selector that
// counts down the bytes left in a text message: white bold digits on a
// green, yellow (20 or fewer left) or red (none or fewer left) background.
// Main thread only.

#include "platform/ui/View.h"

class KLChatInputBarSMSCounter : public ui::View {
  public:
    // The counts from which the backgrounds change.
    static constexpr int kWarningCount = 20;
    static constexpr int kCriticalCount = 0;

    explicit KLChatInputBarSMSCounter(const ui::Rect& frame);

    int count() const { return count_; }
    // Redraws.
    void setCount(int count);
    const ui::ImagePtr& safeBackground() const { return safe_; }
    const ui::ImagePtr& warningBackground() const { return warning_; }
    const ui::ImagePtr& criticalBackground() const { return critical_; }
    const ui::ImagePtr& currentBackground() const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    int count_ = 0;
    ui::ImagePtr safe_;
    ui::ImagePtr warning_;
    ui::ImagePtr critical_;
};
