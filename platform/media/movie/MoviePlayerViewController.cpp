#include "platform/media/movie/MoviePlayerViewController.h"

#include <array>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace media {

namespace {

constexpr double kPlayerBarHeight = 44;

std::shared_ptr<ui::Button> barButton(const std::string& title, ui::Rect frame) {
    auto b = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    b->setTitle(title, ui::ControlStateNormal);
    b->setFrame(frame);
    b->setAutoresizingMask(ui::ViewAutoresizingFlexibleTopMargin);
    return b;
}

}  // namespace

MoviePlayerViewController::MoviePlayerViewController(std::string path,
                                                     MoviePlayerController::Settings settings)
    : player_(std::make_shared<MoviePlayerController>(std::move(path), std::move(settings))) {}

void MoviePlayerViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 480));
    root->setBackgroundColor(ui::Color::blackColor());
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    auto picture = player_->view();
    picture->setFrame(ui::Rect(0, 0, 320, 480 - kPlayerBarHeight));
    root->addSubview(picture);
    const double y = 480 - kPlayerBarHeight + 5;
    done_ = barButton("Done", ui::Rect(5, y, 70, 34));
    back_ = barButton("-10s", ui::Rect(85, y, 70, 34));
    play_ = barButton("Play", ui::Rect(165, y, 70, 34));
    forward_ = barButton("+10s", ui::Rect(245, y, 70, 34));
    for (const auto& b : {done_, back_, play_, forward_}) {
        root->addSubview(b);
    }
    auto* self = this;
    done_->addAction([self](ui::Control&, const ui::Event*) { self->player_->finishByUser(); },
                     ui::ControlEventTouchUpInside);
    back_->addAction([self](ui::Control&, const ui::Event*) { self->step(-kStepSeconds); },
                     ui::ControlEventTouchUpInside);
    play_->addAction([self](ui::Control&, const ui::Event*) { self->togglePlay(); },
                     ui::ControlEventTouchUpInside);
    forward_->addAction([self](ui::Control&, const ui::Event*) { self->step(kStepSeconds); },
                        ui::ControlEventTouchUpInside);
    setView(root);
}

void MoviePlayerViewController::viewDidAppear(bool) {
    player_->play();
    updatePlayTitle();
}

void MoviePlayerViewController::viewWillDisappear(bool) {
    player_->pause();
    updatePlayTitle();
}

void MoviePlayerViewController::togglePlay() {
    if (player_->playbackState() == MoviePlaybackState::Playing) {
        player_->pause();
    } else {
        player_->play();
    }
    updatePlayTitle();
}

void MoviePlayerViewController::step(double seconds) {
    player_->setCurrentPlaybackTime(player_->currentPlaybackTime() + seconds);
}

void MoviePlayerViewController::updatePlayTitle() {
    if (play_) {
        play_->setTitle(player_->playbackState() == MoviePlaybackState::Playing ? "Pause" : "Play",
                        ui::ControlStateNormal);
    }
}

}  // namespace media
