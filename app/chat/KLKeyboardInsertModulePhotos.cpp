/*
 * Lists the available media sources as table rows and passes the chosen one to the platform's
 * picker. Whether there is a camera is asked once, on construction, and that answer decides the
 * row count, the row contents and what a tap means. collectFromSource looks up the current
 * conversation screen at the moment of the tap, and either presents the picker or shows an alert.
 */
#include "app/chat/KLKeyboardInsertModulePhotos.h"

#include "app/chat/KLChatViewController.h"
#include "app/chat/KLKeyboardInsertModuleURLs.h"
#include "app/chat/KLKeyboardInsertion.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"

std::string KLKeyboardInsertModulePhotos::classTitle() {
    return os::localized("Media");
}

KLKeyboardInsertModulePhotos::KLKeyboardInsertModulePhotos(const ui::Rect& frame)
    : view_(std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain)),
      isCameraAvailable_(KLChatScreenLinks::services()->isCameraAvailable()) {
    view_->setSeparatorColor(ui::Color::colorWithWhite(1, 0.2));
    view_->setBackgroundColor(ui::Color::clearColor());
    view_->setRowHeight(60);
    view_->setDataSource(this);
    view_->setDelegate(this);
}

KLKeyboardInsertModulePhotos::~KLKeyboardInsertModulePhotos() {
    // The table is shared and may outlive this page, while it refers to the page by bare pointer.
    view_->setDataSource(nullptr);
    view_->setDelegate(nullptr);
}

int KLKeyboardInsertModulePhotos::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return isCameraAvailable_ ? 2 : 1;
}

std::shared_ptr<ui::TableViewCell> KLKeyboardInsertModulePhotos::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier(kReuseIdentifier);
    if (!cell) {
        cell = std::make_shared<KLKeyboardInsertModuleTableCell>(kReuseIdentifier);
    }
    // Must agree with the row count and the selection handler: row 0 is the camera only when there
    // is one, otherwise row 0 is the library.
    const bool camera = isCameraAvailable_ && ip.row() == 0;
    cell->textLabel().setText(camera ? os::localized("Take Photo or Video")
                                     : os::localized("Choose Existing"));
    cell->imageView().setImage(
        ui::Image::imageNamed(camera ? "insert_photo_camera.png" : "insert_photo_library.png"));
    return cell;
}

void KLKeyboardInsertModulePhotos::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                    const ui::IndexPath& ip) {
    table.deselectRowAtIndexPath(ip, true);
    collectFromSource(isCameraAvailable_ && ip.row() == 0 ? KLMediaSource::Camera
                                                          : KLMediaSource::PhotoLibrary);
}

void KLKeyboardInsertModulePhotos::collectFromSource(KLMediaSource source) {
    KLChatViewController* screen = KLChatViewController::currentController();
    KLChatInputBar* bar = screen ? screen->inputBar() : nullptr;
    // With no current screen there is no bar either, so that case ends in the alert as well.
    if (bar && bar->selectedNetwork() == KLChatInputBar::kNetworkZelvo) {
        ui::ViewController* presenter = screen->navigationController();
        // The picker can finish after the screen is gone. The weak pointer lets the result be
        // dropped then, instead of keeping the screen alive until the picker closes.
        std::weak_ptr<ui::ViewController> weak = screen->weak_from_this();
        KLChatScreenLinks::services()->presentMediaPicker(
            source, presenter ? *presenter : static_cast<ui::ViewController&>(*screen),
            [weak](const KLPickedMedia* media) {
                if (auto s = std::static_pointer_cast<KLChatViewController>(weak.lock())) {
                    s->imagePickerDidFinishPickingMedia(media);
                }
            });
        return;
    }
    alert_ = std::make_shared<ui::AlertView>(
        os::localized("Can't Send Media"),
        os::localized("Sorry, this recipient currently cannot receive photos or movies."), nullptr,
        os::localized("OK"));
    alert_->show();
}
