#pragma once
// The settings tab's first row: the user's display image on a button at
// the left (its action opens My status), the user's name and, when it
// differs from the name, the ID in parentheses. Main thread.

#include <memory>

#include "app/contacts/KLDisplayImageWell.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"

class KLSettingsMyDetailsTableViewCell : public ui::TableViewCell {
  public:
    explicit KLSettingsMyDetailsTableViewCell(const std::string& reuseIdentifier);
    KLDisplayImageWell& displayImageWell() { return *well_; }
    ui::Button& displayImageButton() { return *button_; }
    // The well renders the image; the button shows it, fitted to 64 x 64.
    void setImage(const ui::ImagePtr& image);
    void layoutSubviews() override;

  private:
    std::shared_ptr<KLDisplayImageWell> well_;
    std::shared_ptr<ui::Button> button_;
};
