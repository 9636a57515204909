#include "app/main/KLAppChatServices.h"

#include <optional>

#include "app/chat/KLChatScreenLinks.h"
#include "app/contacts/KLAddContactNavigationController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/settings/KLBuddyAuthorizationController.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "platform/gfx/Image.h"
#include "platform/media/movie/CameraViewController.h"
#include "platform/media/movie/MovieFile.h"
#include "platform/media/movie/MoviePlayerViewController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/ViewController.h"

namespace {

// Passes the abuse report's answers on to the conversation that opened it.
class AbuseReportLink : public KLReportAbuseViewControllerDelegate {
  public:
    explicit AbuseReportLink(KLChatAbuseReportDelegate& chat) : chat_(chat) {}
    void reportAbuseViewControllerCancelAnimated(KLReportAbuseViewController&,
                                                 bool animated) override {
        chat_.reportAbuseViewControllerCancelAnimated(animated);
    }
    void reportAbuseViewControllerIgnoreUser(KLReportAbuseViewController&) override {
        chat_.reportAbuseViewControllerIgnoreUser();
    }

  private:
    KLChatAbuseReportDelegate& chat_;
};

// The report screen with its link, which lives as long as the screen.
class LinkedReportScreen : public KLReportAbuseViewController {
  public:
    explicit LinkedReportScreen(KLChatAbuseReportDelegate& chat) : link_(chat) {
        setDelegate(&link_);
    }

  private:
    AbuseReportLink link_;
};

class Services : public KLChatScreenServices {
  public:
    std::shared_ptr<ui::ViewController> abuseReportScreen(
        const std::shared_ptr<KLIdentity>& reportee,
        const std::vector<std::shared_ptr<KLInstantMessage>>& recentMessages,
        KLChatAbuseReportDelegate& delegate) override {
        auto screen = std::make_shared<LinkedReportScreen>(delegate);
        screen->setReportee(reportee);
        screen->setRecentMessages(recentMessages);
        return screen;
    }
    // The queue that asks the user about buddy requests, one at a time.
    void addAuthorizationRequest(const KLInstantMessageAuthorization& request) override {
        KLBuddyAuthorizationController::sharedController()->addRequestFromIdentity(
            request.sender(), request.recipient(), request.firstName(), request.lastName(),
            request.text());
    }
    std::shared_ptr<ui::ViewController> addContactScreen(
        const std::shared_ptr<KLContact>& contact) override {
        if (!contact) {
            return nullptr;
        }
        auto details = std::make_shared<KLContactDetailsViewController>();
        details->setMode(KLContactDetailsViewController::kModeAdd);
        return std::make_shared<KLAddContactNavigationController>(details, contact);
    }

    // The movie screen over the presenter; the player's end dismisses it.
    void playMovie(const std::string& path, ui::ViewController& presenter) override {
        auto screen = std::make_shared<media::MoviePlayerViewController>(path);
        std::weak_ptr<ui::ViewController> weakPresenter = presenter.weak_from_this();
        movieFinished_ = os::NotificationCenter::defaultCenter().addObserver(
            media::MoviePlayerPlaybackDidFinishNotification, screen->moviePlayer().get(),
            [weakPresenter](const os::Notification&) {
                // After the Done button's action has returned.
                os::RunLoop::main().performSoon([weakPresenter] {
                    if (auto p = weakPresenter.lock()) {
                        p->dismissModalViewControllerAnimated(true);
                    }
                });
            });
        presenter.presentModalViewController(screen, true);
    }

    void makeVoiceCall(const std::string& remote, const std::string& local) override {
        KLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(remote, local);
    }
    void makeVideoCall(const std::string& remote, const std::string& local) override {
        KLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(remote, local);
    }

    bool isCameraAvailable() override {
        return ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::Camera);
    }

    // The platform's picker over the presenter; once it is dismissed,
    // `done` gets what was picked.
    bool presentMediaPicker(KLMediaSource source, ui::ViewController& presenter,
                            std::function<void(const KLPickedMedia*)> done) override {
        const auto type = source == KLMediaSource::Camera ? ui::ImagePickerSourceType::Camera
                                                          : ui::ImagePickerSourceType::PhotoLibrary;
        if (!ui::ImagePickerController::isSourceTypeAvailable(type)) {
            return false;
        }
        auto picker = std::make_shared<ui::ImagePickerController>(type);
        picker->setMediaTypes(ui::ImagePickerController::availableMediaTypesForSourceType(type));
        std::weak_ptr<ui::ViewController> weakPresenter = presenter.weak_from_this();
        const bool fromCamera = source == KLMediaSource::Camera;
        picker->setFinishHandler([weakPresenter, done, fromCamera](ui::ImagePickerController&,
                                                                   const ui::ImagePickerMedia* m) {
            std::optional<KLPickedMedia> picked;
            if (m) {
                picked = KLPickedMedia{m->originalImage, m->mediaPath, fromCamera};
            }
            // After the tap's action has returned: the picker goes, then
            // the screen hears what was picked.
            os::RunLoop::main().performSoon([weakPresenter, done, picked] {
                if (auto p = weakPresenter.lock()) {
                    p->dismissModalViewControllerAnimated(true);
                }
                if (done) {
                    done(picked ? &*picked : nullptr);
                }
            });
        });
        presenter.presentModalViewController(picker, true);
        return true;
    }

  private:
    os::ObserverToken movieFinished_;
};

// A movie's thumbnail: its first picture, scaled to the size.
gfx::ImagePtr movieThumbnail(const std::string& path, ui::Size size) {
    auto file = media::MovieFile::open(path, nullptr);
    if (!file || !file->hasPicture()) {
        return nullptr;
    }
    media::MoviePicture picture;
    for (int i = 0; i < 256; ++i) {
        const auto r = file->read(&picture, nullptr);
        if (r == media::MovieFile::Read::Picture) {
            auto image = gfx::Image::imageWithPixels(picture.width, picture.height,
                                                     gfx::PixelFormat::BGRA8, picture.bgra.data(),
                                                     static_cast<size_t>(picture.width) * 4);
            return image ? image->scaledToSize(size) : nullptr;
        }
        if (r != media::MovieFile::Read::Sound) {
            break;
        }
    }
    return nullptr;
}

std::shared_ptr<Services>& installed() {
    static std::shared_ptr<Services> services;
    return services;
}

}  // namespace

void KLAppChatServices::install() {
    if (!installed()) {
        installed() = std::make_shared<Services>();
    }
    KLChatScreenLinks::setServices(installed());
    ui::ImagePickerController::setMovieThumbnailMaker(&movieThumbnail);
    // The camera is a source where the video engine finds one.
    if (auto camera = media::CameraViewController::findCamera()) {
        ui::ImagePickerController::setCameraScreenMaker(
            [camera = *camera](std::function<void(const ui::ImagePickerMedia*)> done) {
                return std::make_shared<media::CameraViewController>(camera, std::move(done));
            });
        ui::ImagePickerController::setCameraAvailable(true);
    }
}

void KLAppChatServices::uninstall() {
    KLChatScreenLinks::setServices({});
    ui::ImagePickerController::setMovieThumbnailMaker(nullptr);
    ui::ImagePickerController::setCameraAvailable(false);
    ui::ImagePickerController::setCameraScreenMaker(nullptr);
    installed().reset();
}
