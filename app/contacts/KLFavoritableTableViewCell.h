#pragma once
// A label/value row with a favourite star at the right: the label in bold
// 15-point blue, right-aligned in 70 points; the value in bold 16 points;
// the star "favorite_indicator_on.png" or "..._off.png" (the highlighted
// star while selected), hidden while the star is not displayed. A disabled
// row shows both texts at half opacity in the regular fonts. A touch that
// ends on the row selects it and, when the table's data source answers
// editing commits, tells it so with the editing style -1, by which the
// contact screens tell a tap on the row. Main thread.

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class KLFavoritableTableViewCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLFavoritableTableViewCell";
    // The editing style a tap on the row reports.
    static constexpr ui::TableViewCellEditingStyle kTapEditingStyle =
        static_cast<ui::TableViewCellEditingStyle>(-1);

    explicit KLFavoritableTableViewCell(const ui::Rect& frame = ui::Rect(),
                                        const std::string& reuseIdentifier = kReuseIdentifier);

    ui::Label& labelLabel() { return *labelLabel_; }
    ui::Label& valueLabel() { return *valueLabel_; }
    std::string label() const { return labelLabel_->text(); }
    void setLabel(std::string label) { labelLabel_->setText(std::move(label)); }
    std::string value() const { return valueLabel_->text(); }
    // The value, cut at its end when it is too long.
    void setValue(std::string value);
    // A telephone number as the value, cut in its middle when it is too
    // long, so that numbers that differ only in their last digits still
    // differ on screen.
    void setNumberValue(std::string number);
    void setLabelTextColor(const ui::Color& color) { labelLabel_->setTextColor(color); }

    bool isFavorited() const { return favorited_; }
    void setFavorited(bool on);
    bool displaysFavoritedIndicator() const { return displaysFavoritedIndicator_; }
    void setDisplaysFavoritedIndicator(bool on);
    bool disabled() const { return disabled_; }
    void setDisabled(bool on);

    // A value label of the row's look, added to the content view.
    std::shared_ptr<ui::Label> valueLabelWithFrame(const ui::Rect& frame);
    // Installs the value label at (100, 4, 190, 25).
    void setupValueLabel();
    // Selects the cell and tells its table's data source of the tap (the
    // editing style kTapEditingStyle at the cell's index path).
    static void reportTap(ui::TableViewCell& cell);

    void prepareForReuse() override;
    void setSelected(bool on, bool animated) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

  private:
    void showStar();

    std::shared_ptr<ui::Label> labelLabel_;
    std::shared_ptr<ui::Label> valueLabel_;
    bool favorited_ = false;
    bool displaysFavoritedIndicator_ = true;
    bool disabled_ = false;
};
