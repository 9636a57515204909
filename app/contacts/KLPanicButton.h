#pragma once
// The red warning button ("Reset Zelvo! Messenger", "Delete Contact"):
// bold 18-point title with a faint black shadow over the stretchable
// "button_warning_N.png" ("button_warning_P.png" while pressed). Its users
// give it frame, title and action. Main thread.

#include "platform/ui/Button.h"

class KLPanicButton : public ui::Button {
  public:
    explicit KLPanicButton(const ui::Rect& frame = ui::Rect());
};
