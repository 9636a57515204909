#pragma once
// KLInstantMessageView: one message inside an envelope. The text is laid
// out and drawn through the kit's rich-text view (emoticons as images,
// links and highlighted ranges in the strong blue style, a jolt as a red
// "JOLT!!!"); a message without parsed content is drawn as plain text. A
// file-transfer message carries an accessory at its right end (a spinner
// while offered, a progress pie while transferring, a disclosure arrow once
// done) and follows the document's "status" and "progress".
//
// Touches: a single tap asks the conversation to put the keyboard away
// (after 0.25 s, so that a double tap can cancel it); a double tap offers
// Copy. A tap on a link opens that link only, and only when it is of a
// scheme a user expects a link to open; a tap on a document asks the
// chat's screen to show it.
//
// A message the network has not taken yet (KLInstantMessage::isPending)
// carries the pending mark: the view is drawn faded and its accessibility
// value says it waits to be sent.
//
// The text is laid out once for the view's size and kept until the
// message, its text or the size changes; a draw shows only the lines that
// cross the rectangle asked for, so that a long message costs what its
// visible lines cost.
//
// Main thread only. The view owns its accessory and timers; the message is
// shared with the chat.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/TextLayout.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Utf16.h"
#include "platform/os/Value.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Control.h"

class KLInstantMessage;
class LKRichTextView;

class KLInstantMessageView : public ui::Control, public ui::ActionSheetDelegate {
  public:
    static constexpr double kMinimumHeight = 35;
    static double minimumHeight() { return kMinimumHeight; }

    // initWithFrame:
    explicit KLInstantMessageView(const ui::Rect& frame = ui::Rect());
    // initWithInstantMessage: an empty frame, the message, its accessory.
    explicit KLInstantMessageView(std::shared_ptr<KLInstantMessage> message);
    ~KLInstantMessageView() override;

    const std::shared_ptr<KLInstantMessage>& instantMessage() const { return message_; }
    void setInstantMessage(std::shared_ptr<KLInstantMessage> message);
    const std::shared_ptr<ui::View>& accessoryView() const { return accessory_; }
    // With an accessory shown, the new one grows in its place.
    void setAccessoryView(std::shared_ptr<ui::View> view);
    // Shows the message's delivery state: faded while pending (the view's
    // alpha kPendingAlpha), fully drawn once the network has it.
    static constexpr double kPendingAlpha = 0.5;
    void showDeliveryState();
    bool drawsSeparator() const { return drawsSeparator_; }
    void setDrawsSeparator(bool on);

    // The height the message needs at the width of `rect`.
    static double drawingHeightForInstantMessage(const KLInstantMessage& message,
                                                 const ui::Rect& rect);

    // A fragment of a message's content: plain text, or one parsed entry.
    struct Fragment {
        std::string text;                     // a text fragment
        std::optional<os::Dictionary> entry;  // a parsed entry
    };
    // The message cut into fragments by its parsed entries.
    static std::vector<Fragment> splitIntoDrawableFragments(const KLInstantMessage& message);
    // Adds the message's content to a rich-text view (_drawIM:withAttributes:intoRichTextView:).
    static void drawIM(const KLInstantMessage& message, bool withAttributes,
                       LKRichTextView& richText);

    // "<sender's display ID>: <text>" onto the general pasteboard.
    void copy();
    // Whether a timer of the tap handling is pending.
    bool hasHideKeyboardTimer() const { return hideKeyboardTimer_.isValid(); }

    std::string accessibilityLabel() const override;
    // "Waiting to send" while the message is pending; empty otherwise.
    std::string accessibilityValue() const override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void layoutSubviews() override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

  private:
    void wireTouches();
    void observeDocument();
    void setupAccessoryView();
    void removeAccessoryView();
    void replaceAccessoryViewWithView(std::shared_ptr<ui::View> view);
    void documentChanged(const std::string& key);
    void shouldHideKeyboard();
    void reallyHideKeyboard();
    void doubleTapped();
    // The laid-out content at the view's width (made on demand).
    LKRichTextView* layout();
    // The plain text laid out in `box` (made on demand).
    const gfx::TextLayout& plainLayout(const ui::Rect& box);
    // Opens the link under `point` (own coordinates); true when one was there.
    bool openLinkAtPoint(ui::Point point);
    void showDocument();

    std::shared_ptr<KLInstantMessage> message_;
    std::shared_ptr<ui::View> accessory_;
    bool drawsSeparator_ = false;
    bool reallyNeedsLayout_ = false;
    os::TimerHandle hideKeyboardTimer_;
    os::ObserverToken progressObserver_;
    os::ObserverToken statusObserver_;
    std::shared_ptr<LKRichTextView> layout_;
    double layoutWidth_ = -1;
    // The plain text's layout, the size it was made for and the text it holds.
    std::optional<gfx::TextLayout> plain_;
    ui::Size plainSize_;
    std::string plainSource_;
    std::shared_ptr<ui::ActionSheet> editMenu_;
};
