#pragma once
// The status bar along the top of the screen (its own window): the time,
// the network activity spinner and a battery, in the application's status
// bar style and orientation. The application keeps it up to date.

#include <memory>

namespace ui {

class Window;

class StatusBar {
  public:
    static StatusBar& shared();

    // Shows, hides and lays out the bar as the application says.
    void update();
    void reset();
    Window* window() const;

  private:
    StatusBar();
    struct Impl;
    static void armClock(Impl& impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
