/*
 * Builds a table row from two labels and a star picture and keeps the star in step with the
 * selection, the favourite flag and the display flag. The setters for these take in the new state
 * and then call showStar, which works out the picture afresh from all three. A touch that ends on
 * the row goes through reportTap, which climbs from the cell to its table and on to the table's
 * data source. Both labels exist from the constructor on, so the other methods use them without a
 * null check.
 */
#include "app/contacts/KLFavoritableTableViewCell.h"

#include "platform/ui/TableView.h"

namespace {

const ui::Color kLabelBlue = ui::Color::rgb255(0, 110, 194);

}  // namespace

KLFavoritableTableViewCell::KLFavoritableTableViewCell(const ui::Rect& frame,
                                                       const std::string& reuseIdentifier)
    : ui::TableViewCell(frame, reuseIdentifier) {
    labelLabel_ = std::make_shared<ui::Label>(ui::Rect(10, 5, 70, 25));
    labelLabel_->setFont(ui::Font::boldSystemFontOfSize(15));
    labelLabel_->setTextColor(kLabelBlue);
    labelLabel_->setHighlightedTextColor(ui::Color::whiteColor());
    labelLabel_->setBackgroundColor(ui::Color::clearColor());
    labelLabel_->setTextAlignment(ui::TextAlignment::Right);
    contentView().addSubview(labelLabel_);
    setupValueLabel();
    // The value label ends at 100 + 190 = 290, five points before the star. The flexible left
    // margin keeps the star's distance from the right edge when the row gets wider.
    imageView().setFrame(ui::Rect(295, 11, 16, 14));
    imageView().setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin);
    showStar();
}

std::shared_ptr<ui::Label> KLFavoritableTableViewCell::valueLabelWithFrame(const ui::Rect& frame) {
    auto label = std::make_shared<ui::Label>(frame);
    label->setFont(ui::Font::boldSystemFontOfSize(16));
    label->setNumberOfLines(1);
    label->setLineBreakMode(ui::LineBreakMode::TailTruncation);
    label->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    label->setBackgroundColor(ui::Color::clearColor());
    label->setHighlightedTextColor(ui::Color::whiteColor());
    contentView().addSubview(label);
    return label;
}

void KLFavoritableTableViewCell::setupValueLabel() {
    // valueLabel_ is null on the first call, from the constructor. On a later call the old label
    // must leave the content view first, or both would be drawn over each other.
    if (valueLabel_) {
        valueLabel_->removeFromSuperview();
    }
    valueLabel_ = valueLabelWithFrame(ui::Rect(100, 4, 190, 25));
}

void KLFavoritableTableViewCell::setValue(std::string value) {
    // The mode is set on each call because the same label may have shown a number before, and
    // setNumberValue leaves it cutting in the middle.
    valueLabel_->setLineBreakMode(ui::LineBreakMode::TailTruncation);
    valueLabel_->setText(std::move(value));
}

void KLFavoritableTableViewCell::setNumberValue(std::string number) {
    valueLabel_->setLineBreakMode(ui::LineBreakMode::MiddleTruncation);
    valueLabel_->setText(std::move(number));
}

void KLFavoritableTableViewCell::setFavorited(bool on) {
    favorited_ = on;
    showStar();
}

void KLFavoritableTableViewCell::setDisplaysFavoritedIndicator(bool on) {
    displaysFavoritedIndicator_ = on;
    showStar();
}

void KLFavoritableTableViewCell::showStar() {
    // Selection wins over the favourite flag: a selected row shows the highlighted star even when
    // favorited_ is false. The picture is chosen while the star is hidden too, so it is right once
    // the star is shown.
    const char* name = isSelected() ? "favorite_indicator_highlited.png"
                       : favorited_ ? "favorite_indicator_on.png"
                                    : "favorite_indicator_off.png";
    imageView().setImage(ui::Image::imageNamed(name));
    imageView().setHidden(!displaysFavoritedIndicator_);
}

void KLFavoritableTableViewCell::setDisabled(bool on) {
    disabled_ = on;
    labelLabel_->setFont(on ? ui::Font::systemFontOfSize(15) : ui::Font::boldSystemFontOfSize(15));
    valueLabel_->setFont(on ? ui::Font::systemFontOfSize(16) : ui::Font::boldSystemFontOfSize(16));
    // The alpha replaces the old one instead of multiplying it, so disabling twice still gives 0.5
    // and enabling gives back 1.0. The colour itself stays as it was set.
    const double alpha = on ? 0.5 : 1.0;
    labelLabel_->setTextColor(labelLabel_->textColor().colorWithAlphaComponent(alpha));
    valueLabel_->setTextColor(valueLabel_->textColor().colorWithAlphaComponent(alpha));
}

void KLFavoritableTableViewCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    // Of this class's own state only the disabled look is put back. Both star flags keep the last
    // row's values until the code that fills the row sets them.
    setDisabled(false);
}

void KLFavoritableTableViewCell::setSelected(bool on, bool animated) {
    // The base class has to take in the new state first, because showStar asks isSelected().
    ui::TableViewCell::setSelected(on, animated);
    valueLabel_->setHighlighted(on);
    labelLabel_->setHighlighted(on);
    showStar();
}

// Works for other cell classes too. The table must be the cell's direct superview; without a
// table, a data source or an index path the cell is selected and nothing is reported. Selection
// comes first, so the data source already finds the cell selected when it is called.
void KLFavoritableTableViewCell::reportTap(ui::TableViewCell& cell) {
    cell.setSelected(true, false);
    if (auto* table = dynamic_cast<ui::TableView*>(cell.superview())) {
        if (auto* source = table->dataSource()) {
            if (auto ip = table->indexPathForCell(&cell)) {
                source->tableViewCommitEditingStyle(*table, kTapEditingStyle, *ip);
            }
        }
    }
}

void KLFavoritableTableViewCell::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    reportTap(*this);
    ui::TableViewCell::touchesEnded(touches, event);
}
