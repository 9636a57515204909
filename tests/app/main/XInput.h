#pragma once
// Input to the top-level window of a program on an X display, made through
// the X test extension: the server makes real pointer and key events of
// them, as a mouse and a keyboard would (events sent with XSendEvent are
// marked as sent and do not move the pointer, so a window host that reads
// the pointer's place from its motion events does not see them as taps).
// And what the window shows, read back for tests that wait for a picture.
// One thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace uitest {

class XInput {
  public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Whether the display was opened and has the X test extension.
    bool isOpen() const { return display_ != nullptr; }
    // The first mapped top-level window of `width` x `height`, given the
    // keyboard focus; false while there is none. The calls below find it
    // again when it has gone (a window host may make its window anew
    // once it knows how it draws).
    bool findWindow(int width, int height);

    // The pointer moved to the window's point, the left button pressed and
    // let go there.
    void tap(int x, int y);
    // Key presses for the text (printable ASCII; Shift held for what a US
    // keyboard gives with it).
    void type(const std::string& text);
    // One key by its X name ("Return", "BackSpace").
    void press(const std::string& key);

    // The window's pixels (0xRRGGBB), row by row; empty when unreadable.
    std::vector<uint32_t> capture();

  private:
    // Whether the window is still there, else found again.
    bool refresh();
    void pressKeysym(unsigned long keysym);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Waits for `condition` within a watchdog's bound (two minutes), looking
// five times a second; true once it holds.
bool eventually(const std::function<bool()>& condition);

// The window's picture from the row `fromRow` down once it has shown the
// same one four times in a row, a fifth of a second apart (its animations
// have ended and it has drawn what the last input did); empty when it
// never settles.
std::vector<uint32_t> settled(XInput& window, int fromRow = 0);

}  // namespace uitest
