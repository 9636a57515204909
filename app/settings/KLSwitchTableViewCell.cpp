#include "app/settings/KLSwitchTableViewCell.h"

KLSwitchTableViewCell::KLSwitchTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier),
      switch_(std::make_shared<ui::Switch>()) {
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    setAccessoryView(switch_);
}
