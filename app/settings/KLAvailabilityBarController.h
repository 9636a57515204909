#pragma once
// The one driver of the availability bars: each list screen owns a bar and,
// whenever it comes on screen, hands itself and its bar to this controller
// (hostDidAppear); the controller then drives that bar and keeps the mode
// all bars share:
//
//   0 none yet (made while not connected: the bar keeps its connecting look)
//   1 connecting (a sign-in or login attempt started)
//   2 connected: the availability title, for 1.8 s after the first status change
//   3 prompt: no status text and not invisible
//   4 the status text (or "Invisible to Everyone")
//   5 leaving the editor with a text (stored as 4)
//   6 the editor: a status field, a link field with the stored links that
//     match it, the host screen dimmed, Done and Cancel in its navigation bar
//
// Only a saved edit reaches the model (KLChatController::setSelfStatusMessage,
// which sends it with the presence while connected). Tapping the display
// image presents My status with its availability section.
//
// Main thread only. One shared instance, made on first use, living until
// the process ends (dispose() lets tests start over). It keeps the current
// bar; the host screen is not kept (it hands itself over again on every
// appearance and detaches on going away).

#include <memory>
#include <string>
#include <vector>

#include "app/settings/KLAvailabilityBar.h"
#include "app/shell/KLCallingNotifications.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class KLAvailabilityBarController : public KLAvailabilityBarDelegate,
                                    public ui::TextFieldDelegate,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
  public:
    // How long the connected look stays after a login.
    static constexpr double kConnectedTitleSeconds = 1.8;

    static std::shared_ptr<KLAvailabilityBarController> sharedController();
    static void dispose();

    KLAvailabilityBarController();
    ~KLAvailabilityBarController() override;

    // What a list screen does: a bar of the frame, and, on each appearance,
    // the screen and its bar handed over (null bar: the screen shows none).
    static std::shared_ptr<KLAvailabilityBar> makeBar(const ui::Rect& frame);
    void hostDidAppear(ui::ViewController* host, const std::shared_ptr<ui::View>& bar);

    ui::ViewController* currentViewController() const { return currentViewController_; }
    void setCurrentViewController(ui::ViewController* host) { currentViewController_ = host; }
    const std::shared_ptr<KLAvailabilityBar>& availabilityBar() const { return bar_; }
    // Makes this the bar's delegate and gives it the current mode at once.
    void setAvailabilityBar(std::shared_ptr<KLAvailabilityBar> bar);

    int mode() const { return mode_; }
    void setMode(int mode);
    ui::TextField* urlInput() const { return urlInput_.get(); }
    ui::TableView* urlTable() const { return urlTable_.get(); }
    const std::vector<std::string>& matchingURLs() const { return matchingURLs_; }
    ui::View* overlayView() const { return overlayView_.get(); }

    // KLAvailabilityBarDelegate
    void availabilityBarTapped() override;
    void displayImageTapped() override;
    // Saves the edit (Done, and Return in either field).
    void setStatusMessage() override;
    // Closes the editor without saving (Cancel, and a call starting).
    void cancelSetStatusMessage();
    // Text handed in from outside (the "customstatus" command): opens the
    // editor with it unless it is open; with `send`, saves.
    void setStatusMessageText(const std::string& text, bool send = false);

    // The link field.
    void textFieldDidBeginEditing(ui::TextField& field) override;
    bool textFieldShouldChangeCharactersInRange(ui::TextField& field, os::Range range,
                                                const std::string& replacement) override;
    bool textFieldShouldClear(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;
    // The stored links' table.
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    void connectionAttemptStarted();
    void contactAvailabilityDidChange();
    void transitionToMode(int mode, int fromMode, bool animate);
    void transitionViewControllerToMode(int mode, int fromMode);
    void resizeBar(double by);
    void endLinkEditing();
    void filterURLs(const std::string& text);
    void cleanup();

    ui::ViewController* currentViewController_ = nullptr;
    std::shared_ptr<KLAvailabilityBar> bar_;
    int mode_ = 0;
    std::shared_ptr<ui::BarButtonItem> previousLeftItem_;
    std::shared_ptr<ui::BarButtonItem> previousRightItem_;
    bool savedItems_ = false;
    std::shared_ptr<ui::View> overlayView_;
    std::shared_ptr<ui::TextField> urlInput_;
    std::shared_ptr<ui::TableView> urlTable_;
    std::vector<std::string> allURLs_;
    std::vector<std::string> matchingURLs_;
    os::TimerHandle connectedTimer_;
    std::vector<os::ObserverToken> observers_;
};
