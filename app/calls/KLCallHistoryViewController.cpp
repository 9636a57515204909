/*
 * Shows the folded call history as a table and starts a call when a row is chosen. The controller
 * keeps the rows and this screen reads them through rows(); each update stops the loading
 * indicator and queues a reload on the main run loop. Cells take their text and icon from the row
 * in setRecord(), while the screen supplies the picture separately, since that depends on whether
 * the list is being dragged. The views exist only between loadView() and viewDidUnload(), so
 * methods that can run outside that span test the pointers first.
 */
#include "app/calls/KLCallHistoryViewController.h"

#include "app/calls/KLCallScreenLinks.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/Font.h"
#include "platform/os/Bundle.h"
#include "platform/os/DateFormatter.h"
#include "platform/os/Locale.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace {

constexpr const char* kDefaultDisplayImage = "default_display_image.png";

ui::ImagePtr defaultDisplayImage() {
    return ui::Image::imageNamed(kDefaultDisplayImage);
}

// "%@ (%d)" (localised) of the name and the number of calls.
std::string nameWithCount(const std::string& name, size_t count) {
    // With the untranslated format, "Ann" and 3 give "Ann (3)".
    std::string text = os::localized("%@ (%d)");
    if (const size_t at = text.find("%@"); at != std::string::npos) {
        text.replace(at, 2, name);
        // The search starts behind the inserted name, so a "%d" that happens to be part of the
        // name is left alone.
        if (const size_t d = text.find("%d", at + name.size()); d != std::string::npos) {
            text.replace(d, 2, std::to_string(count));
        }
    }
    return text;
}

bool isTelephone(const KLIdentity* identity) {
    // A missing identity counts as a telephone, so imageForRow() gives it the default picture and
    // does not ask the services about a null partner.
    return identity == nullptr ||
           identity->className() == KLIdentityTelephone::classObject().name();
}

std::shared_ptr<ui::Label> rowLabel(const ui::Rect& frame, const gfx::Font& font,
                                    const ui::Color& colour) {
    auto label = std::make_shared<ui::Label>(frame);
    label->setFont(font);
    label->setTextColor(colour);
    // White text and a clear background let the label stay readable over a highlighted row.
    label->setHighlightedTextColor(ui::Color::whiteColor());
    label->setBackgroundColor(ui::Color::clearColor());
    label->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleRightMargin);
    return label;
}

}  // namespace

// ---- the cell ----

KLCallHistoryTableViewCell::KLCallHistoryTableViewCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
    // The picture is as tall as the row (48). The text starts at 56, 8 points after it, with the
    // name from 2 to 24 and the time below from 24 to 46. The time ends at 56 + 94 = 150, and the
    // icon follows 8 points later at 158.
    displayImage_ = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 48, 48));
    displayImage_->setContentMode(ui::ContentMode::ScaleAspectFit);
    identityLabel_ = rowLabel(ui::Rect(56, 2, 228, 22), gfx::Font::boldSystemFontOfSize(18),
                              ui::Color::blackColor());
    // Cutting in the middle keeps the end of the text, where the number of calls stands, visible
    // for long names.
    identityLabel_->setLineBreakMode(gfx::LineBreakMode::MiddleTruncation);
    timeLabel_ = rowLabel(ui::Rect(56, 24, 94, 22), gfx::Font::systemFontOfSize(11),
                          UIColorKLAdditions::darkBlueInfoTextColor());
    // The kinds' glyphs are white: they stand on a dark badge.
    callTypeImage_ = std::make_shared<ui::ImageView>(ui::Rect(158, 24, 21, 21));
    callTypeImage_->setContentMode(ui::ContentMode::ScaleAspectFit);
    callTypeImage_->setBackgroundColor(ui::Color::rgb255(96, 98, 110));
    callTypeImage_->layer().setCornerRadius(4);
    // The element type is spelled out because the four pointers are of different view types and
    // need one common base.
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>>{
             displayImage_, identityLabel_, timeLabel_, callTypeImage_}) {
        contentView().addSubview(view);
    }
}

void KLCallHistoryTableViewCell::setRecord(std::shared_ptr<KLCallHistoryRecord> record) {
    record_ = std::move(record);
    // A null record is stored, but the labels and the icon keep what they last showed.
    if (!record_) {
        return;
    }
    // The contact's name comes first; without a contact, or with an empty name, the partner's own
    // ID is shown.
    std::string name = record_->contact ? record_->contact->displayName() : "";
    if (name.empty() && record_->remoteIdentity) {
        name = record_->remoteIdentity->displayID();
    }
    // A single call shows the bare name; the count appears from two calls on.
    if (record_->callRecords.size() > 1) {
        name = nameWithCount(name, record_->callRecords.size());
    }
    identityLabel_->setText(name);
    // Both colours are set explicitly, because a reused cell may still be red from a missed-call
    // row.
    identityLabel_->setTextColor(record_->callRecordType == KLCallHistoryRecord::kMissedCalls
                                     ? ui::Color::redColor()
                                     : ui::Color::blackColor());
    timeLabel_->setText(formattedCallTime());
    callTypeImage_->setImage(imageForCallType());
    setNeedsLayout();
}

std::string KLCallHistoryTableViewCell::formattedCallTime() const {
    // An empty row still has the placeholder date of -1e300, which must not reach the formatter.
    if (!record_ || record_->callRecords.empty()) {
        return "";
    }
    // The formatter is made for each call, so none is kept across a change of the region format.
    os::DateFormatter formatter;
    formatter.setDateStyle(os::DateFormatter::Style::Short);
    formatter.setTimeStyle(os::DateFormatter::Style::Short);
    return formatter.stringFromDate(os::Date::fromUnix(record_->latestRecordDate));
}

ui::ImagePtr KLCallHistoryTableViewCell::imageForCallType() const {
    // callType() answers PCToPC for an empty row, so without this test such a row would get the
    // microphone icon.
    if (!record_ || record_->callRecords.empty()) {
        return nullptr;
    }
    switch (record_->callType()) {
        case ZMediaCallRecord::PCToPC:
            return ui::Image::imageNamed("swipe_menu_mic.png");
        case ZMediaCallRecord::Phone:
            return ui::Image::imageNamed("icn_list_phone.png");
        case ZMediaCallRecord::Video:
            return ui::Image::imageNamed("swipe_menu_camera.png");
    }
    return nullptr;
}

// ---- the list ----

KLCallHistoryViewController::KLCallHistoryViewController()
    : controller_(KLCallHistoryController::sharedController()) {
    // The controller has room for one delegate and does not own it, so making a second screen
    // takes the updates away from the first.
    controller_->setDelegate(this);
    // The rows' times are written in the region format: a new one writes them again.
    localeChanged_ = os::NotificationCenter::defaultCenter().addObserver(
        os::kCurrentLocaleDidChangeNotification, nullptr,
        [this](const os::Notification&) { reloadData(); });
}

KLCallHistoryViewController::~KLCallHistoryViewController() {
    // Clears the delegate only if it is still this screen; a newer screen may have taken the
    // place.
    if (controller_->delegate() == this) {
        controller_->setDelegate(nullptr);
    }
    // The table was given plain pointers to this screen and may be held elsewhere, so they are
    // cleared before the screen goes.
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
}

const std::vector<std::shared_ptr<KLCallHistoryRecord>>& KLCallHistoryViewController::rows() const {
    return controller_->callRecords();
}

void KLCallHistoryViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 367));
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(ui::Color::whiteColor());
    emptyLogLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 150, 280, 30));
    emptyLogLabel_->setTextAlignment(gfx::TextAlignment::Center);
    emptyLogLabel_->setTextColor(ui::Color::grayColor());
    emptyLogLabel_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    // Added before the table, so the label lies beneath it; the indicator is added last and lies
    // on top.
    root->addSubview(emptyLogLabel_);
    tableView_ = std::make_shared<ui::TableView>(root->bounds(), ui::TableViewStyle::Plain);
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->setRowHeight(kRowHeight);
    root->addSubview(tableView_);
    loadingIndicator_ =
        std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
    loadingIndicator_->setCenter(ui::Point(160, 120));
    loadingIndicator_->setHidesWhenStopped(true);
    root->addSubview(loadingIndicator_);
    setView(root);
    // Comes last because it needs both the table and the label.
    setTableViewHidden(rows().empty());
}

void KLCallHistoryViewController::viewDidUnload() {
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
    tableView_.reset();
    loadingIndicator_.reset();
    emptyLogLabel_.reset();
    // Queued partners are of use only to cells of the table just dropped.
    imageRequestQueue_.clear();
}

void KLCallHistoryViewController::viewWillAppear(bool animated) {
    if (!tableView_) {
        return;
    }
    if (rows().empty()) {
        setTableViewHidden(true);
        return;
    }
    setTableViewHidden(false);
    // The path is cleared after use, so a chosen row is deselected here once and not at each later
    // appearance.
    if (selectedIndexPath_) {
        tableView_->deselectRowAtIndexPath(*selectedIndexPath_, animated);
        selectedIndexPath_.reset();
    }
}

void KLCallHistoryViewController::viewDidAppear(bool) {
    if (tableView_) {
        tableView_->flashScrollIndicators();
    }
}

void KLCallHistoryViewController::reloadData() {
    std::weak_ptr<bool> alive = alive_;
    // Emptiness is fixed at the time of the call, whereas the table asks for its rows when the
    // block runs. The block checks the weak flag first, since the screen may be gone by then.
    const bool empty = rows().empty();
    os::RunLoop::main().performSoon([this, alive, empty] {
        if (!alive.lock()) {
            return;
        }
        setTableViewHidden(empty);
        if (!empty && tableView_) {
            tableView_->reloadData();
        }
    });
}

void KLCallHistoryViewController::setTableViewHidden(bool hidden) {
    // This test covers the label too: loadView() makes both and viewDidUnload() drops both.
    if (!tableView_) {
        return;
    }
    tableView_->setHidden(hidden);
    emptyLogLabel_->setText(os::localized("You have no log entries."));
    emptyLogLabel_->setHidden(!hidden);
}

void KLCallHistoryViewController::didBeginLoadingCallRecords() {
    if (loadingIndicator_) {
        loadingIndicator_->startAnimating();
    }
}

void KLCallHistoryViewController::callHistoryControllerDidUpdate(
    KLCallHistoryController&, const std::vector<std::shared_ptr<KLCallHistoryRecord>>&) {
    if (loadingIndicator_) {
        loadingIndicator_->stopAnimating();
    }
    // The rows passed in are not used, because rows() reads the same list from the controller.
    reloadData();
}

int KLCallHistoryViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(rows().size());
}

ui::ImagePtr KLCallHistoryViewController::imageForRow(const KLCallHistoryRecord& row) {
    const std::shared_ptr<KLIdentity>& partner = row.remoteIdentity;
    if (isTelephone(partner.get())) {
        return defaultDisplayImage();
    }
    const std::shared_ptr<KLCallScreenServices> services = KLCallScreenLinks::services();
    ui::ImagePtr image;
    // During a drag only memory is consulted. A partner is queued when there is no image and the
    // cache has no answer; a null image with cached set is not asked for again.
    if (tableView_ && tableView_->isDragging()) {
        bool cached = false;
        image = services->displayImageFromMemory(partner, &cached);
        if (!image && !cached) {
            // A partner may be queued twice if its rows come by repeatedly; the later pass asks
            // only whether it is present.
            imageRequestQueue_.push_back(partner);
        }
    } else {
        image = services->displayImageForIdentity(partner);
    }
    return image ? image : defaultDisplayImage();
}

std::shared_ptr<ui::TableViewCell> KLCallHistoryViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLCallHistoryTableViewCell>(
        table.dequeueReusableCellWithIdentifier(KLCallHistoryTableViewCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLCallHistoryTableViewCell>();
    }
    // A negative row becomes a very large index, so the one comparison below rejects it as well.
    const size_t index = static_cast<size_t>(ip.row());
    if (index >= rows().size()) {
        return cell;
    }
    const std::shared_ptr<KLCallHistoryRecord>& row = rows()[index];
    cell->setRecord(row);
    // setRecord() does not touch the picture, so it is set every time; otherwise a reused cell
    // would show the previous partner's.
    cell->displayImage().setImage(imageForRow(*row));
    return cell;
}

void KLCallHistoryViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    // If the list keeps moving, the pass waits for scrollViewDidEndDecelerating().
    if (!willDecelerate) {
        updateVisibleCellsAfterScrollingEnds();
    }
}

void KLCallHistoryViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
    updateVisibleCellsAfterScrollingEnds();
}

void KLCallHistoryViewController::updateVisibleCellsAfterScrollingEnds() {
    if (tableView_) {
        const std::shared_ptr<KLCallScreenServices> services = KLCallScreenLinks::services();
        for (ui::TableViewCell* visible : tableView_->visibleCells()) {
            auto* cell = dynamic_cast<KLCallHistoryTableViewCell*>(visible);
            if (cell == nullptr || !cell->record()) {
                continue;
            }
            const std::shared_ptr<KLIdentity>& partner = cell->record()->remoteIdentity;
            // Matches by identity, not by row number, since cells may have been reused for other
            // rows after the partner was queued.
            const bool queued =
                partner && std::any_of(imageRequestQueue_.begin(), imageRequestQueue_.end(),
                                       [&](const auto& q) { return q->isEqual(*partner); });
            if (queued) {
                // If there is still no picture, the default one set earlier stays.
                if (ui::ImagePtr image = services->displayImageForIdentity(partner)) {
                    cell->displayImage().setImage(image);
                }
            }
            cell->setNeedsLayout();
        }
    }
    // Partners scrolled out of sight are dropped too; their pictures are asked for again when the
    // table next requests their cells.
    imageRequestQueue_.clear();
}

void KLCallHistoryViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& ip) {
    selectedIndexPath_ = ip;
    const size_t index = static_cast<size_t>(ip.row());
    if (index < rows().size()) {
        const KLCallHistoryRecord& row = *rows()[index];
        const std::shared_ptr<KLCallScreenServices> services = KLCallScreenLinks::services();
        // Used without a test because foldCallRecords() makes no row without a partner.
        const std::string& partner = row.remoteIdentity->rawID();
        const std::string own = row.localIdentity ? row.localIdentity->rawID() : "";
        // The kind of the row's first call decides. A missed video call from B to own ID A thus
        // starts a video call to B from A, while a phone call passes on only the number.
        switch (row.callType()) {
            case ZMediaCallRecord::Phone:
                services->makePstnCallFor(partner);
                break;
            case ZMediaCallRecord::PCToPC:
                services->makeVoiceCallFor(partner, own);
                break;
            case ZMediaCallRecord::Video:
                services->makeVideoCallFor(partner, own);
                break;
        }
    }
    // Runs even when the index was out of range, so the row does not stay highlighted.
    table.deselectRowAtIndexPath(ip, true);
}
