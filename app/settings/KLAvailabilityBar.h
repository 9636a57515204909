#pragma once
// The strip at the top of the contacts and chats lists that shows the
// user's own state: "Connecting…" with a spinner, the availability title,
// the custom status message, or the prompt to enter one; at its left the
// user's display image and own-availability indicator. The bar's image is
// its background. KLAvailabilityBarController drives whichever bar is on
// screen and tells it the look of its mode (configureForMode). Main
// thread only; the delegate is not owned.

#include <memory>
#include <string>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

class KLStatusMessage;

class KLAvailabilityBarDelegate {
  public:
    virtual ~KLAvailabilityBarDelegate() = default;
    // One finger lifted from the bar.
    virtual void availabilityBarTapped() = 0;
    virtual void displayImageTapped() = 0;
    // Return in the status field.
    virtual void setStatusMessage() = 0;
};

class KLAvailabilityBar : public ui::ImageView {
  public:
    // `showsText` has no effect.
    explicit KLAvailabilityBar(const ui::Rect& frame, bool showsText = true);
    ~KLAvailabilityBar() override;

    ui::Label& label() { return *label_; }
    // The status field, made when first needed; null before.
    ui::TextField* input() const { return input_.get(); }
    ui::Button& userIconView() { return *userIconView_; }
    ui::ImageView& statusImageView() { return *statusImageView_; }
    // Only while the connecting look is shown.
    ui::ActivityIndicatorView* activityIndicator() const { return activityIndicator_.get(); }
    KLAvailabilityBarDelegate* delegate() const { return delegate_; }
    void setDelegate(KLAvailabilityBarDelegate* d) { delegate_ = d; }
    const std::shared_ptr<KLStatusMessage>& statusMessage() const { return statusMessage_; }

    // The look of a mode (1 to 6); other values change nothing.
    void configureForMode(int mode);
    // Icon, indicator, text and style for the own availability.
    void updateForStatus(int availability);
    static std::string titleForAvailability(int availability);
    // Whether the status style (YES) or the plain style is applied.
    bool hasStatusStyle() const { return statusStyle_; }

    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  private:
    // Stops the spinner and takes it out of the bar, when there is one.
    void removeActivityIndicator();
    void styleWithStatus(bool status);
    void configureForConnectingMode();
    void configureForConnectedMode();
    void createInput();
    void updateUserIcon();
    void setBarImage(const char* name);

    std::shared_ptr<ui::Label> label_;
    std::shared_ptr<ui::TextField> input_;
    std::shared_ptr<ui::Button> userIconView_;
    std::shared_ptr<ui::ImageView> statusImageView_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicator_;
    KLAvailabilityBarDelegate* delegate_ = nullptr;
    std::shared_ptr<KLStatusMessage> statusMessage_;
    bool statusStyle_ = false;
    os::ObserverToken imageObserver_;
    os::ObserverToken resetObserver_;
};
