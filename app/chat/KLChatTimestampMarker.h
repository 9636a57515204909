#pragma once
// KLChatTimestampMarker: the time of a message between two thin lines,
// where a conversation resumes after a pause or changes between instant
// and text messages; with its context shown, an icon of the network kind
// (text message or instant message) stands before the time. The time is
// written in the region format; a change of it draws the marker again.
// Main thread.

#include <memory>
#include <string>

#include "platform/os/Date.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/View.h"

class KLIdentity;

class KLChatTimestampMarker : public ui::View {
  public:
    static constexpr double kMinimumHeight = 14;
    static double minimumHeight() { return kMinimumHeight; }

    KLChatTimestampMarker(const ui::Rect& frame, os::Date date);
    // The current date.
    explicit KLChatTimestampMarker(const ui::Rect& frame);

    os::Date date() const { return date_; }
    void setDate(os::Date date);
    // The time as the marker writes it now.
    std::string text() const;
    const std::shared_ptr<KLIdentity>& contextIdentity() const { return contextIdentity_; }
    void setContextIdentity(std::shared_ptr<KLIdentity> identity);
    bool displaysContext() const { return displaysContext_; }
    void setDisplaysContext(bool on);
    // The context icon shown, or null.
    ui::ImagePtr contextIcon() const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  private:
    os::Date date_;
    std::shared_ptr<KLIdentity> contextIdentity_;
    bool displaysContext_ = false;
    os::ObserverToken localeChanged_;
};
