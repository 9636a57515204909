#pragma once
// A settings row with a switch as its accessory view, without selection
// highlight. Main thread.

#include <memory>

#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"

class KLSwitchTableViewCell : public ui::TableViewCell {
  public:
    explicit KLSwitchTableViewCell(const std::string& reuseIdentifier);
    ui::Switch& switchControl() { return *switch_; }

  private:
    std::shared_ptr<ui::Switch> switch_;
};
