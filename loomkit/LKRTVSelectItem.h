#pragma once
// LKRTVSelectItem: one item of a form's choice list: the shown label
// (name), the submitted value, and whether it is chosen (on). While the
// item has a native switch, on reads and writes the switch; sync copies
// the switch's state into the stored flag.

#include <memory>

#include "loomkit/LKNameValuePair.h"
#include "platform/ui/Switch.h"

class LKRTVSelectItem : public LKNameValuePair {
  public:
    LKRTVSelectItem(std::string label, std::string value)
        : LKNameValuePair(std::move(label), std::move(value)) {}

    const std::shared_ptr<ui::Switch>& toggle() const { return toggle_; }
    // Takes the switch and shows the item's state on it.
    void setToggle(std::shared_ptr<ui::Switch> toggle) {
        const bool state = isOn();
        toggle_ = std::move(toggle);
        if (toggle_) {
            toggle_->setOn(state, false);
        }
    }
    bool isOn() const { return toggle_ ? toggle_->isOn() : on_; }
    void setOn(bool on) {
        if (toggle_) {
            toggle_->setOn(on, false);
        } else {
            on_ = on;
        }
    }
    void sync() {
        if (toggle_) {
            on_ = toggle_->isOn();
        }
    }

  private:
    std::shared_ptr<ui::Switch> toggle_;
    bool on_ = false;
};
