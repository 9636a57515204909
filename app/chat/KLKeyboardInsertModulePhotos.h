#pragma once
// The insert keyboard's media page: "Take Photo or Video" (with a camera)
// and "Choose Existing". A row opens the platform's picker over the
// conversation screen, which sends what is picked, but only while the input
// bar has the messenger network selected: photos and movies go by no other
// network, and the user is told so. Main thread only.

#include <memory>
#include <string>

#include "app/chat/KLChatScreenLinks.h"
#include "app/chat/KLKeyboardInsertModule.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"

class KLKeyboardInsertModulePhotos : public KLKeyboardInsertModule,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate {
  public:
    static constexpr const char* kReuseIdentifier = "KLPhotosSelectionCell";
    static std::string classTitle();

    explicit KLKeyboardInsertModulePhotos(const ui::Rect& frame);
    ~KLKeyboardInsertModulePhotos() override;

    std::string title() const override { return classTitle(); }
    std::shared_ptr<ui::View> view() override { return view_; }
    bool isCameraAvailable() const { return isCameraAvailable_; }
    // The "Can't Send Media" alert, while shown.
    const std::shared_ptr<ui::AlertView>& alert() const { return alert_; }
    void collectFromSource(KLMediaSource source);

    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    std::shared_ptr<ui::TableView> view_;
    std::shared_ptr<ui::AlertView> alert_;
    bool isCameraAvailable_;
};
