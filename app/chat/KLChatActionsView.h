#pragma once
// KLChatActionsView: the two-button bar at the top of a conversation with
// someone who is not in the user's messenger buddy list ("Add Contact" and
// "Report Spam"). Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/chat/KLSmoothButton.h"
#include "platform/ui/View.h"

class KLChatActionsView : public ui::View {
  public:
    using Action = std::function<void()>;

    explicit KLChatActionsView(const ui::Rect& frame);

    const std::shared_ptr<KLSmoothButton>& leftButton() const { return left_; }
    const std::shared_ptr<KLSmoothButton>& rightButton() const { return right_; }
    // The title for the normal state; the button's earlier actions go.
    void setLeftButtonText(const std::string& text, Action action);
    void setRightButtonText(const std::string& text, Action action);

  private:
    static void setButton(KLSmoothButton& button, const std::string& text, Action action);

    std::shared_ptr<KLSmoothButton> left_;
    std::shared_ptr<KLSmoothButton> right_;
};
