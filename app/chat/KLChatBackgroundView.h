#pragma once
// The conversation screen's root view: "chat_bg.png" stretched over it; from
// the top the landscape navigation bar (only in landscape), the
// notification bar (once one is shown), the conversation view down to the
// input bar, and the input bar. Main thread only.

#include <memory>

#include "platform/ui/View.h"

class KLChatInputBar;
class KLChatNotificationBar;
class KLChatView;

class KLChatBackgroundView : public ui::View {
  public:
    explicit KLChatBackgroundView(const ui::Rect& frame);

    ui::View* navigationBar() const { return navigationBar_.get(); }
    // Takes the previous bar out of the view and adds the new one (null: none).
    void setNavigationBar(std::shared_ptr<ui::View> bar);
    KLChatNotificationBar* notificationBar() const { return notificationBar_; }
    void setNotificationBar(KLChatNotificationBar* bar);
    KLChatView* chatView() const { return chatView_; }
    void setChatView(KLChatView* view) { chatView_ = view; }
    KLChatInputBar* inputBar() const { return inputBar_; }
    void setInputBar(KLChatInputBar* bar) { inputBar_ = bar; }

    void layoutSubviews() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    std::shared_ptr<ui::View> navigationBar_;
    KLChatNotificationBar* notificationBar_ = nullptr;
    KLChatView* chatView_ = nullptr;
    KLChatInputBar* inputBar_ = nullptr;
};
