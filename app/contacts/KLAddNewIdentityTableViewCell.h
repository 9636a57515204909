#pragma once
// The grey row at the end of each identity section of contact editing
// ("Add new IM", "Add new Phone/SMS", "Add new Email") with a disclosure
// indicator. A touch that ends on it selects it and tells the table's data
// source of the tap with the editing style -1, as the identity rows do;
// contact editing opens the editor for a new identity on it. Main thread.

#include <string>

#include "platform/ui/TableViewCell.h"

class KLAddNewIdentityTableViewCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLAddNewIdentityTableViewCell";

    explicit KLAddNewIdentityTableViewCell(const std::string& reuseIdentifier = kReuseIdentifier);

    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
};
