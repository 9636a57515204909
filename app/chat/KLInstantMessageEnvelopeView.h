#pragma once
// KLInstantMessageEnvelopeView: a run of messages of one sender in the
// conversation view: a bubble drawn from a stretchable image, holding one
// message view per message (stacked, separated by thin lines), with the
// sender's display image in a frame beside it. Own messages sit on the
// right with the frame on the right; the other party's on the left.
//
// The envelope grows with each message: the first makes it 41 points high
// with a 35-point message view; each later one adds 35 points and then the
// height the message really needs. Display images come from the icon cache
// that the conversation view shares with its envelopes, else from the
// contact controller, else "default_display_image.png".
//
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/os/Object.h"
#include "platform/ui/View.h"

class KLIdentity;
class KLInstantMessage;
class KLInstantMessageView;

// Display images by identity.
using KLChatIconCache = os::ObjectMap<KLIdentity, ui::ImagePtr>;

// The display image of `identity` (a telephone identity "0" stands for
// the user's own messenger identity): from the cache, else the contact
// controller's, else the default image; the result is kept in the cache.
ui::ImagePtr KLChatDisplayImageForIdentity(const std::shared_ptr<KLIdentity>& identity,
                                           KLChatIconCache* cache);

class KLInstantMessageEnvelopeView : public ui::View {
  public:
    // The height a first message gives the envelope, and the message views'.
    static constexpr double kFirstHeight = 41;
    static constexpr double kMessageHeight = 35;

    explicit KLInstantMessageEnvelopeView(const ui::Rect& frame = ui::Rect());
    ~KLInstantMessageEnvelopeView() override;

    const std::shared_ptr<KLIdentity>& identity() const { return identity_; }
    void setIdentity(std::shared_ptr<KLIdentity> identity) { identity_ = std::move(identity); }
    bool isSelf() const { return isSelf_; }
    void setIsSelf(bool on) { isSelf_ = on; }
    KLChatIconCache* iconCache() const { return iconCache_; }
    void setIconCache(KLChatIconCache* cache) { iconCache_ = cache; }

    // The own ("bubble_flat_mine.png", caps 8 and 26) or the other party's
    // ("bubble_flat_yours.png", caps 18 and 26) bubble, loaded once.
    static ui::ImagePtr bubbleImage(bool self);
    // "bubble_flat_icon.png", loaded once.
    static ui::ImagePtr iconPlacard();
    // The envelope's width less 18 and 38.
    double bubbleWidth() const { return frame().width() - 18 - 38; }

    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
        addInstantMessage(message, true);
    }
    virtual void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool scroll);
    // Takes the message's view out and stacks the others again; the points
    // the envelope shrank by, or nothing when it does not hold the message.
    std::optional<double> removeInstantMessage(const std::shared_ptr<KLInstantMessage>& message);
    // The message views, in order.
    std::vector<KLInstantMessageView*> messageViews() const;

    ui::ImagePtr icon() const;
    void updateIcon() { setNeedsDisplay(); }
    // Animated: fades out, then leaves the superview.
    void removeFromSuperviewWithAnimation(bool animated);

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  protected:
    // Gives the view the height its message needs when that differs by
    // more than 4 points (or the envelope holds more than one message).
    void updateFramesForInstantMessageView(KLInstantMessageView& view, ui::Rect rect, bool scroll);
    // Draws the display image into the placard at `placard`.
    void drawIcon(ui::GraphicsContext& ctx, const ui::Rect& placard) const;

  private:
    std::shared_ptr<KLIdentity> identity_;
    bool isSelf_ = false;
    KLChatIconCache* iconCache_ = nullptr;
};
