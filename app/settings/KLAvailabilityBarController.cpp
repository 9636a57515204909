/*
 * Keeps one shared mode for the availability bars and moves the current bar, the status editor and
 * the host's navigation buttons from mode to mode. Notifications, taps and the editor's buttons
 * end in setMode, which has transitionToMode restyle the bar and place the editor's views; that in
 * turn has transitionViewControllerToMode swap the navigation buttons. While the link field is
 * edited, its delegate methods keep a fixed prefix in it and filter the stored links for the
 * table. Saving or cancelling first ends link editing, then leaves mode 6, then drops the table
 * and its lists.
 */
#include "app/settings/KLAvailabilityBarController.h"

#include <algorithm>
#include <cctype>

#include "app/contacts/KLNavigationController.h"
#include "app/contacts/UIBarButtonItem+ZMAdditions.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/KLURLsParser.h"
#include "app/model/controllers/KLChatController.h"
#include "app/settings/KLMyStatusTableViewController.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManager.h"
#include "platform/os/Bundle.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/Utf16.h"
#include "platform/ui/NavigationItem.h"

namespace {

constexpr const char* kLinkPrefix = "http://";
constexpr const char* kURLCellIdentifier = "KLStatusBarURLInsertionCell";

// A function-local static is built on the first call, so the holder does not depend on the order
// in which global objects are initialised.
os::SharedInstance<KLAvailabilityBarController>& holder() {
    static os::SharedInstance<KLAvailabilityBarController> instance;
    return instance;
}

std::shared_ptr<KLChatController> chats() {
    return KLChatController::sharedController();
}

std::string lowered(std::string text) {
    // Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
    // negative values, which plain char can give for bytes above 0x7f.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A link the platform's URL parser would take: a scheme, and no blanks or
// control characters.
bool isValidURL(const std::string& text) {
    const size_t colon = text.find(':');
    // "mailto:a" gets past this test; ":a" fails because nothing stands before the colon, and
    // "1a:b" because a scheme starts with a letter. An empty text has no colon and is turned down
    // here too.
    if (colon == 0 || colon == std::string::npos ||
        !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // The unsigned type matters: as negative chars, the bytes of non-ASCII UTF-8 letters would
    // count as below a blank and the link would be refused.
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

std::shared_ptr<KLAvailabilityBarController> KLAvailabilityBarController::sharedController() {
    return holder().get();
}

void KLAvailabilityBarController::dispose() {
    holder().dispose();
}

KLAvailabilityBarController::KLAvailabilityBarController() {
    auto& center = os::NotificationCenter::defaultCenter();
    for (const char* name : {KLConnectorIMZelvoConnectingNotification,
                             KLCredentialManagerLoginAttemptStartedNotification}) {
        observers_.push_back(center.addObserver(
            name, nullptr, [this](const os::Notification&) { connectionAttemptStarted(); }));
    }
    observers_.push_back(
        center.addObserver(kSelfStatusDidChangeNotification, nullptr,
                           [this](const os::Notification&) { contactAvailabilityDidChange(); }));
    observers_.push_back(
        center.addObserver(kKLMediaControllerDelegateDidStartCalling, nullptr,
                           [this](const os::Notification&) { cancelSetStatusMessage(); }));
    // When the connection is already up, the mode is still 0 here, so this goes straight to 3 or 4
    // without the connected look. There is no bar yet; the mode is only recorded and is applied
    // when the first bar is handed over.
    if (KLConnectorIMZelvo::sharedZelvoIMController()->isConnected()) {
        contactAvailabilityDidChange();
    }
}

KLAvailabilityBarController::~KLAvailabilityBarController() {
    // The bar and the link field are shared with the view tree and can outlive this object, while
    // their delegate is a plain pointer, so it is cleared here.
    if (bar_) {
        bar_->setDelegate(nullptr);
    }
    if (urlInput_) {
        urlInput_->setDelegate(nullptr);
    }
}

std::shared_ptr<KLAvailabilityBar> KLAvailabilityBarController::makeBar(const ui::Rect& frame) {
    return std::make_shared<KLAvailabilityBar>(frame);
}

void KLAvailabilityBarController::hostDidAppear(ui::ViewController* host,
                                                const std::shared_ptr<ui::View>& bar) {
    // The host must be set before the bar: setting the bar can run a transition at once, which
    // uses the host's view and navigation item. The cast turns a view of another type into null,
    // which detaches the current bar.
    setCurrentViewController(host);
    setAvailabilityBar(std::dynamic_pointer_cast<KLAvailabilityBar>(bar));
}

void KLAvailabilityBarController::setAvailabilityBar(std::shared_ptr<KLAvailabilityBar> bar) {
    if (bar_ == bar) {
        return;
    }
    // The old bar may live on with its own screen; it must no longer report taps here.
    if (bar_) {
        bar_->setDelegate(nullptr);
    }
    bar_ = std::move(bar);
    if (bar_) {
        bar_->setDelegate(this);
        // Both modes are the same and there is no animation, so the new bar simply takes on the
        // current look. In mode 3 it is not shrunk, as it never grew.
        transitionToMode(mode_, mode_, false);
    }
}

void KLAvailabilityBarController::connectionAttemptStarted() {
    setMode(1);
}

void KLAvailabilityBarController::contactAvailabilityDidChange() {
    // The first status change after a connection attempt shows the connected look. The timer calls
    // this method again, and from mode 2 it goes on to the choice between 3 and 4.
    if (mode_ == 1) {
        setMode(2);
        connectedTimer_ = os::RunLoop::main().makeTimerAfter(
            std::chrono::duration_cast<os::Duration>(
                std::chrono::duration<double>(kConnectedTitleSeconds)),
            os::Duration::zero(), [this] { contactAvailabilityDidChange(); });
        return;
    }
    auto message = chats()->selfStatusMessage();
    // The text "Busy" gives 4, and so does no text while invisible; no text while available gives
    // 3, the prompt.
    const bool shows = (message && !message->text().empty()) ||
                       chats()->selfAvailabilityState() == kKLChatAvailabilityInvisible;
    setMode(shows ? 4 : 3);
}

// The transition runs while mode_ still holds the old mode, which case 3 there relies on. Mode 5
// is only a way out of the editor, so 4 is stored for it. With no bar the mode is still recorded,
// and the next bar to arrive gets it.
void KLAvailabilityBarController::setMode(int mode) {
    if (mode == mode_) {
        return;
    }
    transitionToMode(mode, mode_, true);
    mode_ = mode == 5 ? 4 : mode;
}

// Needs a bar; transitionToMode, its only caller, has checked for one.
void KLAvailabilityBarController::resizeBar(double by) {
    ui::Rect frame = bar_->frame();
    frame.size.height += by;
    bar_->setFrame(frame);
}

void KLAvailabilityBarController::transitionToMode(int mode, int fromMode, bool animate) {
    if (!bar_) {
        return;
    }
    if (animate) {
        ui::View::beginAnimations();
        // Touches are blocked until the animation stops, so that a tap cannot start another mode
        // change halfway. The handler holds the bar weakly, since the bar may be gone by then.
        bar_->setUserInteractionEnabled(false);
        std::weak_ptr<KLAvailabilityBar> bar = bar_;
        ui::View::setAnimationDidStopHandler([bar](const std::string&, bool) {
            if (auto b = bar.lock()) {
                b->setUserInteractionEnabled(true);
            }
        });
    }
    // The views are only made transparent, not removed, so the next edit can use them again.
    const auto hideEditor = [this] {
        if (urlInput_) {
            urlInput_->setAlpha(0);
        }
        if (overlayView_) {
            overlayView_->setAlpha(0);
        }
    };
    const double w = bar_->frame().size.width;
    switch (mode) {
        case 1:
        case 2:
            bar_->configureForMode(mode);
            break;
        case 3:
            // mode_ is still the mode being left, so the 36 points added for the link field are
            // taken back only when the editor was open.
            if (mode_ == 6) {
                resizeBar(-36);
                hideEditor();
            }
            bar_->configureForMode(3);
            break;
        case 4:
            bar_->configureForMode(4);
            hideEditor();
            break;
        case 5:
            // Takes back the height the editor added on opening.
            resizeBar(-36);
            bar_->configureForMode(5);
            hideEditor();
            break;
        case 6: {
            bar_->configureForMode(6);
            // Opening the editor adds a second row. When a bar is handed over in mode 6 both modes
            // are 6, so the height decides: a bar 33 high grows to 69, while one already at 69 is
            // left alone.
            if (fromMode != 6 || bar_->frame().size.height < 69) {
                resizeBar(36);
            }
            if (!urlInput_) {
                urlInput_ = std::make_shared<ui::TextField>(bar_->label().frame());
                urlInput_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
                urlInput_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
                urlInput_->setPlaceholder(os::localized("Link to a web page\u2026"));
                urlInput_->setAccessibilityLabel(os::localized("Link"));
                urlInput_->setDelegate(this);
                urlInput_->setAlpha(0);
                urlInput_->addTarget(
                    this, [this](ui::Control&, const ui::Event*) { setStatusMessage(); },
                    ui::ControlEventEditingDidEndOnExit);
            }
            // One link field serves all bars, so it moves to whichever bar is current.
            if (urlInput_->superview() != bar_.get()) {
                bar_->addSubview(urlInput_);
            }
            ui::View* hostView = currentViewController_ && currentViewController_->isViewLoaded()
                                     ? currentViewController_->view().get()
                                     : nullptr;
            if (!overlayView_) {
                overlayView_ =
                    std::make_shared<ui::View>(hostView ? hostView->bounds() : ui::Rect());
                overlayView_->setBackgroundColor(ui::Color::blackColor());
                overlayView_->setAlpha(0);
            }
            // A view can only be inserted below a sibling, so the bar must be a direct child of
            // the host's view. The dimming view then covers the lists but not the bar.
            if (hostView && overlayView_->superview() != hostView &&
                bar_->superview() == hostView) {
                hostView->insertSubviewBelow(overlayView_, bar_.get());
            }
            if (auto* input = bar_->input()) {
                // The two fields share the grown bar: this one spans 2 to 33 and the link field 37
                // to 68, inside a height of 69.
                input->setFrame(ui::Rect(4, 2, w - 8, 31));
                input->setAlpha(1);
                input->becomeFirstResponder();
            }
            urlInput_->setFrame(ui::Rect(4, 37, w - 8, 31));
            urlInput_->setAlpha(1);
            const auto& message = bar_->statusMessage();
            urlInput_->setText(message ? message->url() : "");
            urlInput_->setClearButtonMode(urlInput_->text().empty()
                                              ? ui::TextFieldViewMode::Never
                                              : ui::TextFieldViewMode::WhileEditing);
            overlayView_->setAlpha(0.8);
            break;
        }
        default:
            break;
    }
    if (animate) {
        ui::View::commitAnimations();
    }
    transitionViewControllerToMode(mode, fromMode);
}

void KLAvailabilityBarController::transitionViewControllerToMode(int mode, int fromMode) {
    if (!currentViewController_) {
        return;
    }
    ui::NavigationItem& item = currentViewController_->navigationItem();
    if (mode == 6) {
        // The host's own buttons are saved once. If mode 6 is applied again, for a new bar, Done
        // and Cancel are already in place and must not be saved as the originals. A separate flag
        // is needed because a saved item may itself be null.
        if (!savedItems_) {
            previousLeftItem_ = item.leftBarButtonItem();
            previousRightItem_ = item.rightBarButtonItem();
            savedItems_ = true;
        }
        item.setRightBarButtonItem(UIBarButtonItemZMAdditions::customDoneButtonWithTitle(
                                       os::localized("Done"), [this] { setStatusMessage(); }),
                                   true);
        item.setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
                                      os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                      [this](ui::BarButtonItem&) { cancelSetStatusMessage(); }),
                                  true);
    } else if (savedItems_ && (mode == 5 || (mode == 3 && fromMode == 6))) {
        item.setLeftBarButtonItem(previousLeftItem_, true);
        item.setRightBarButtonItem(previousRightItem_, true);
        previousLeftItem_.reset();
        previousRightItem_.reset();
        savedItems_ = false;
    }
}

void KLAvailabilityBarController::availabilityBarTapped() {
    const int64_t state = chats()->selfAvailabilityState();
    // The editor opens only from the prompt or the status text, and not while offline or
    // invisible; in other cases the tap does nothing.
    if ((mode_ == 3 || mode_ == 4) && state != kKLChatAvailabilityOffline &&
        state != kKLChatAvailabilityInvisible) {
        setMode(6);
    }
}

void KLAvailabilityBarController::displayImageTapped() {
    auto form = KLMyStatusTableViewController::sharedController();
    form->setShowPresenceSection(true);
    auto navigation = std::make_shared<KLNavigationController>(form);
    if (auto* presenter = KLSettingsScreenLinks::presenter(currentViewController_)) {
        presenter->presentModalViewController(navigation, true);
    }
}

// Takes the focus from the link field and turns a bare prefix into an empty text, so that it
// counts as no link. It can be run twice without harm, as happens when saving calls it and then
// cleanup.
void KLAvailabilityBarController::endLinkEditing() {
    if (urlInput_ && urlInput_->isEditing()) {
        urlInput_->resignFirstResponder();
    }
    if (urlInput_ && urlInput_->text() == kLinkPrefix) {
        urlInput_->setText("");
    }
    if (urlTable_) {
        urlTable_->setAlpha(0);
    }
}

void KLAvailabilityBarController::setStatusMessage() {
    if (mode_ != 6 || !bar_) {
        return;
    }
    endLinkEditing();
    std::string text = bar_->input() ? bar_->input()->text() : "";
    const std::string link = urlInput_ ? urlInput_->text() : "";
    std::string url;
    if (!link.empty()) {
        url = isValidURL(link) ? link : "";
        if (text.empty()) {
            text = link;
        }
    }
    chats()->setSelfStatusMessage(KLStatusMessage(text, url));
    setMode(text.empty() ? 3 : 5);
    cleanup();
}

void KLAvailabilityBarController::cancelSetStatusMessage() {
    if (mode_ != 6) {
        return;
    }
    endLinkEditing();
    std::string typed = bar_ && bar_->input() ? bar_->input()->text() : "";
    // Drops leading blanks. For a text of blanks only, the search returns npos and the whole text
    // is erased, so it counts as empty.
    typed.erase(0, typed.find_first_not_of(" \t\r\n"));
    auto stored = chats()->selfStatusMessage();
    setMode(!typed.empty() && stored && !stored->text().empty() ? 5 : 3);
    cleanup();
}

void KLAvailabilityBarController::setStatusMessageText(const std::string& text, bool send) {
    if (!text.empty() && mode_ != 6) {
        // The mode comes first, since the status field may not exist before the editor opens, and
        // the text is put in afterwards. An empty text does not open the editor.
        setMode(6);
        if (bar_ && bar_->input()) {
            bar_->input()->setText(text);
        }
    }
    if (send) {
        setStatusMessage();
    }
}

void KLAvailabilityBarController::cleanup() {
    endLinkEditing();
    if (bar_ && bar_->input() && bar_->input()->isEditing()) {
        bar_->input()->resignFirstResponder();
    }
    // Dropping the table makes the next edit of the link field read the stored links afresh.
    if (urlTable_) {
        urlTable_->removeFromSuperview();
        urlTable_.reset();
    }
    allURLs_.clear();
    matchingURLs_.clear();
}

void KLAvailabilityBarController::filterURLs(const std::string& text) {
    const size_t at = text.find(kLinkPrefix);
    const std::string filter =
        at == std::string::npos ? "" : lowered(text.substr(at + std::string(kLinkPrefix).size()));
    matchingURLs_.clear();
    for (const auto& url : allURLs_) {
        if (filter.empty() || lowered(url).find(filter) != std::string::npos) {
            matchingURLs_.push_back(url);
        }
    }
    if (urlInput_) {
        urlInput_->setClearButtonMode(filter.empty() ? ui::TextFieldViewMode::Never
                                                     : ui::TextFieldViewMode::WhileEditing);
    }
    if (urlTable_) {
        urlTable_->reloadData();
    }
}

void KLAvailabilityBarController::textFieldDidBeginEditing(ui::TextField& field) {
    if (&field != urlInput_.get()) {
        return;
    }
    const bool empty = field.text().empty();
    // Remembered before the prefix goes in, because the list is shown only when the field started
    // out empty.
    if (empty) {
        field.setText(kLinkPrefix);
    }
    if (!urlTable_) {
        urlTable_ = std::make_shared<ui::TableView>(ui::Rect(0, 72, 320, 128));
        urlTable_->setBackgroundColor(ui::Color::colorWithWhite(0.93));
        urlTable_->setDataSource(this);
        urlTable_->setDelegate(this);
        allURLs_ = KLURLsParser::sharedParser().storedURLStrings();
        matchingURLs_ = allURLs_;
        ui::View* hostView = currentViewController_ && currentViewController_->isViewLoaded()
                                 ? currentViewController_->view().get()
                                 : nullptr;
        if (hostView && bar_ && bar_->superview() == hostView) {
            // The table goes directly under the bar, and thus above the dimming view that was put
            // there when the editor opened.
            hostView->insertSubviewBelow(urlTable_, bar_.get());
        }
    }
    urlTable_->setAlpha(empty ? 1 : 0);
}

bool KLAvailabilityBarController::textFieldShouldChangeCharactersInRange(
    ui::TextField& field, os::Range range, const std::string& replacement) {
    if (&field != urlInput_.get()) {
        return true;
    }
    const std::string next = os::utf16Replace(field.text(), range, replacement);
    if (next.find(kLinkPrefix) == std::string::npos) {
        return false;
    }
    filterURLs(next);
    return true;
}

bool KLAvailabilityBarController::textFieldShouldClear(ui::TextField& field) {
    if (&field != urlInput_.get()) {
        return true;
    }
    // The prefix is put back here, and false is returned so that the field does not go on to clear
    // it. Filtering by the bare prefix lists all links again.
    field.setText(kLinkPrefix);
    field.setClearButtonMode(ui::TextFieldViewMode::Never);
    filterURLs(kLinkPrefix);
    return false;
}

void KLAvailabilityBarController::textFieldDidEndEditing(ui::TextField& field) {
    // Covers the field losing focus by other ways than endLinkEditing, for example when the user
    // moves to the status field.
    if (&field == urlInput_.get() && field.text() == kLinkPrefix) {
        field.setText("");
        if (urlTable_) {
            urlTable_->setAlpha(0);
        }
    }
}

int KLAvailabilityBarController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(matchingURLs_.size());
}

std::shared_ptr<ui::TableViewCell> KLAvailabilityBarController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier(kURLCellIdentifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default,
                                                   kURLCellIdentifier);
        cell->textLabel().setFont(ui::Font::boldSystemFontOfSize(14));
        cell->textLabel().setLineBreakMode(ui::LineBreakMode::MiddleTruncation);
    }
    // A negative row becomes a huge number in size_t, so the one comparison covers both ends. The
    // text is set on each call because a reused cell still shows its former link.
    const size_t row = static_cast<size_t>(ip.row());
    cell->textLabel().setText(row < matchingURLs_.size() ? matchingURLs_[row] : "");
    return cell;
}

void KLAvailabilityBarController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& ip) {
    const size_t row = static_cast<size_t>(ip.row());
    // Choosing a link only fills the field; nothing is saved until Done or Return.
    if (urlInput_ && row < matchingURLs_.size()) {
        urlInput_->setText(matchingURLs_[row]);
    }
    table.deselectRowAtIndexPath(ip, true);
}
