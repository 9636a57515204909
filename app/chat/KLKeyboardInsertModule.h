#pragma once
// A page of the insert keyboard: made once for its content frame when the
// user first chooses it, kept for the keyboard's life, told once (0.1 s
// after it was made) that it is on screen. It inserts through its keyboard,
// which it does not own. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/View.h"

class KLKeyboardInsertion;

class KLKeyboardInsertModule {
  public:
    virtual ~KLKeyboardInsertModule() = default;
    // The segment's title.
    virtual std::string title() const = 0;
    virtual std::shared_ptr<ui::View> view() = 0;
    virtual void viewDidAppear() {}
    KLKeyboardInsertion* keyboard() const { return keyboard_; }
    void setKeyboard(KLKeyboardInsertion* keyboard) { keyboard_ = keyboard; }

  private:
    KLKeyboardInsertion* keyboard_ = nullptr;
};
