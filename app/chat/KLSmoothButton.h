#pragma once
// KLSmoothButton: a push button drawn with the stretchable images
// "smoothbutton_background.png" and "smoothbutton_pressed.png" (left cap
// 12), a bold blue-grey title with a light shadow. Main thread only.

#include "platform/ui/Button.h"

class KLSmoothButton : public ui::Button {
  public:
    explicit KLSmoothButton(const ui::Rect& frame = ui::Rect());
};
