#include "app/settings/KLAvailabilityBar.h"

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLDrawingUtilities.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Touch.h"

namespace {

double widthOf(const ui::View& v) {
    return v.frame().size.width;
}

int selfAvailability() {
    return static_cast<int>(KLChatController::sharedController()->selfAvailabilityState());
}

}  // namespace

KLAvailabilityBar::KLAvailabilityBar(const ui::Rect& frame, bool)
    : ui::ImageView(frame),
      label_(std::make_shared<ui::Label>(ui::Rect(55, 0, frame.size.width - 55, 33))),
      userIconView_(std::make_shared<ui::Button>(ui::Rect(7, 3, 28, 28), ui::ButtonType::Custom)),
      statusImageView_(std::make_shared<ui::ImageView>(ui::Rect(41, 5, 15, 17))) {
    setBackgroundColor(ui::Color::clearColor());
    setUserInteractionEnabled(true);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    label_->setBackgroundColor(ui::Color::clearColor());
    label_->setFont(ui::Font::systemFontOfSize(15));
    label_->setAdjustsFontSizeToFitWidth(true);
    label_->setMinimumFontSize(13);
    addSubview(label_);
    userIconView_->addTarget(
        this,
        [this](ui::Control&, const ui::Event*) {
            if (delegate_) {
                delegate_->displayImageTapped();
            }
        },
        ui::ControlEventTouchUpInside);
    userIconView_->setAccessibilityLabel(os::localized("My Display Image"));
    addSubview(userIconView_);
    statusImageView_->setAlpha(0);
    addSubview(statusImageView_);
    updateForStatus(5);
    configureForConnectingMode();
    auto& center = os::NotificationCenter::defaultCenter();
    imageObserver_ = center.addObserver(
        KLDisplayImageDidChangeNotification, nullptr, [this](const os::Notification& n) {
            auto me = KLContactSelf::currentUser();
            auto account = me ? me->ZIMAccount() : nullptr;
            const auto* identity = n.objectAs<KLIdentity>();
            if (account && identity && identity->isEqual(*account)) {
                updateUserIcon();
            }
        });
    resetObserver_ = center.addObserver(
        KLContactControllerResetNotification, nullptr, [this](const os::Notification&) {
            userIconView_->setBackgroundImage(
                KLDrawingUtilities::roundedContactImage(nullptr, {28, 28}), ui::ControlStateNormal);
        });
}

KLAvailabilityBar::~KLAvailabilityBar() = default;

std::string KLAvailabilityBar::titleForAvailability(int availability) {
    switch (availability) {
        case 1:
            return os::localized("Available");
        case 2:
            return os::localized("Idle");
        case 3:
            return os::localized("Busy");
        case 4:
            return os::localized("Mobile");
        case 6:
            return os::localized("Invisible to Everyone");
        default:
            return os::localized("Not Connected");
    }
}

void KLAvailabilityBar::setBarImage(const char* name) {
    auto image = ui::Image::imageNamed(name);
    setImage(image ? image->stretchableImage(50, 30) : nullptr);
}

void KLAvailabilityBar::updateUserIcon() {
    auto me = KLContactSelf::currentUser();
    auto icon = me ? KLContactController::sharedController()->iconForContact(*me) : nullptr;
    userIconView_->setBackgroundImage(KLDrawingUtilities::roundedContactImage(icon, {28, 28}),
                                      ui::ControlStateNormal);
}

void KLAvailabilityBar::updateForStatus(int availability) {
    updateUserIcon();
    statusImageView_->setImage(UIImageKLAdditions::iconForAvailabilityForSelf(availability));
    if (availability == 6) {
        label_->setText(titleForAvailability(6));
        styleWithStatus(false);
        return;
    }
    statusMessage_ = KLChatController::sharedController()->selfStatusMessage();
    if (statusMessage_ && !statusMessage_->text().empty()) {
        label_->setText(statusMessage_->text());
    }
    styleWithStatus(availability != 5);
}

void KLAvailabilityBar::styleWithStatus(bool status) {
    statusStyle_ = status;
    setBarImage(status ? "availability_bar_status.png" : "availability_bar.png");
    const double w = widthOf(*this);
    if (status) {
        label_->setTextColor(ui::Color::rgb255(0, 46, 110));
        label_->setShadowColor(ui::Color::colorWithWhite(1, 0.8));
        label_->setFrame(ui::Rect(49, 0, w - 45, 33));
    } else {
        label_->setTextColor(ui::Color::colorWithWhite(0, 0.8));
        label_->setShadowColor(ui::Color::colorWithWhite(1, 0.6));
        label_->setFrame(ui::Rect(45, 0, w - 45, 33));
    }
    label_->setShadowOffset(ui::Size(0, 1));
    label_->setTextAlignment(ui::TextAlignment::Left);
}

void KLAvailabilityBar::configureForConnectingMode() {
    statusImageView_->setAlpha(0);
    label_->setAlpha(1);
    label_->setFrame(ui::Rect(60, 0, widthOf(*this) - 60, 33));
    label_->setText(os::localized("Connecting\u2026"));
    if (!activityIndicator_) {
        activityIndicator_ =
            std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
        activityIndicator_->setFrame(ui::Rect(42, 8, 15, 17));
        activityIndicator_->setHidesWhenStopped(true);
    }
    addSubview(activityIndicator_);
    activityIndicator_->startAnimating();
    if (input_) {
        input_->setAlpha(0);
        input_->setUserInteractionEnabled(false);
        input_->setEnabled(false);
    }
    setBarImage("availability_bar.png");
}

void KLAvailabilityBar::configureForConnectedMode() {
    removeActivityIndicator();
    const int state = selfAvailability();
    statusImageView_->setFrame(ui::Rect(42, 8, 15, 17));
    statusImageView_->setAlpha(1);
    statusImageView_->setImage(UIImageKLAdditions::iconForAvailabilityForSelf(state));
    label_->setText(titleForAvailability(state));
    setBarImage("availability_bar.png");
}

void KLAvailabilityBar::createInput() {
    if (input_) {
        return;
    }
    input_ = std::make_shared<ui::TextField>(ui::Rect(40, 2, widthOf(*this) - 45, 31));
    input_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    input_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    input_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
    input_->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
    input_->setAccessibilityLabel(os::localized("Status Message"));
    addSubview(input_);
    input_->addTarget(
        this,
        [this](ui::Control&, const ui::Event*) {
            if (delegate_) {
                delegate_->setStatusMessage();
            }
        },
        ui::ControlEventEditingDidEndOnExit);
}

void KLAvailabilityBar::removeActivityIndicator() {
    if (activityIndicator_) {
        activityIndicator_->stopAnimating();
        activityIndicator_->removeFromSuperview();
        activityIndicator_.reset();
    }
}

void KLAvailabilityBar::configureForMode(int mode) {
    const double w = widthOf(*this);
    switch (mode) {
        case 1:
            configureForConnectingMode();
            break;
        case 2:
            configureForConnectedMode();
            break;
        case 3:
            // The field covers the spinner's place: one left from the look the
            // bar was made with (a session taken up again without a sign-in)
            // would turn unseen.
            removeActivityIndicator();
            createInput();
            input_->setAlpha(1);
            input_->setEnabled(false);
            input_->setUserInteractionEnabled(false);
            input_->setFrame(ui::Rect(40, 2, w - 45, 31));
            input_->setPlaceholder(os::localized("What are you doing?"));
            input_->setText("");
            statusImageView_->setFrame(ui::Rect(25, 17, 15, 17));
            statusImageView_->setAlpha(1);
            statusImageView_->setHidden(false);
            updateForStatus(selfAvailability());
            userIconView_->setFrame(ui::Rect(7, 3, 28, 28));
            label_->setAlpha(0);
            break;
        case 4:
        case 5:
            updateForStatus(selfAvailability());
            removeActivityIndicator();
            if (input_) {
                input_->setAlpha(0);
                input_->setFrame(ui::Rect(40, 2, w - 45, 31));
                input_->setEnabled(false);
                input_->setUserInteractionEnabled(false);
                input_->setPlaceholder("");
                input_->setText("");
            }
            userIconView_->setFrame(ui::Rect(7, 3, 28, 28));
            statusImageView_->setHidden(false);
            statusImageView_->setAlpha(1);
            statusImageView_->setFrame(ui::Rect(25, 17, 15, 17));
            label_->setAlpha(1);
            label_->setUserInteractionEnabled(false);
            bringSubviewToFront(label_.get());
            break;
        case 6:
            statusImageView_->setHidden(true);
            userIconView_->setFrame(ui::Rect(-35, 3, 28, 28));
            label_->setAlpha(0);
            styleWithStatus(false);
            createInput();
            input_->setEnabled(true);
            input_->setUserInteractionEnabled(true);
            input_->setText(statusMessage_ ? statusMessage_->uneditedText() : "");
            input_->setFrame(ui::Rect(4, 2, w - 8, 31));
            input_->setAlpha(1);
            input_->becomeFirstResponder();
            break;
        default:
            break;
    }
}

void KLAvailabilityBar::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    ui::ImageView::touchesEnded(touches, event);
    if (touches.size() == 1 && delegate_) {
        delegate_->availabilityBarTapped();
    }
}
