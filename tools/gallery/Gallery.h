#pragma once
// The gallery: a small application that shows what the view layer offers
// (a navigation controller over a list of screens: controls, wrapped and
// truncated text and text input, a plain table with a section index and
// deletion, a grouped table, a picker, an alert and an action sheet), and
// the screens of the application's parts that add entries of their own. It
// runs in the window host, and writes a PNG of each screen with the
// offscreen host.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NavigationController.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/Window.h"

namespace gallery {

// A screen of another part of the program in the gallery's list: its name
// and what pushes it on the gallery's navigation controller.
struct GalleryEntry {
    std::string name;
    std::function<void(ui::NavigationController& nav, bool animated)> open;
};

// The chat screens' entries (ChatGallery.cpp).
std::vector<GalleryEntry> chatGalleryEntries();

class Gallery {
  public:
    Gallery();
    ~Gallery();

    // Makes the window (key and visible) with the navigation controller.
    void show();
    ui::Window& window() { return *window_; }
    ui::NavigationController& navigationController() { return *nav_; }

    // The list's entries, in order.
    std::vector<std::string> screenNames() const;
    // Opens entry `index` as a tap on its row does.
    void openScreen(size_t index, bool animated);
    // Back to the list, with alerts and sheets dismissed.
    void returnToList();

    // One PNG per screen (and the list) into `dir`, named "NN-name.png";
    // the paths written go to `written`. False when a file could not be written.
    [[nodiscard]] bool writeScreenshots(ui::OffscreenHost& host, const std::string& dir,
                                        std::vector<std::string>* written);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::NavigationController> nav_;
};

}  // namespace gallery
