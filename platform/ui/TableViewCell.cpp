/*
 * Builds, lays out and draws one table row, and turns its touches into calls on its host. Setters
 * mostly record state and ask for layout or display. layoutSubviews then places the edit control,
 * delete button, accessory, backgrounds and labels, while drawRect paints the selection, the
 * separator and the grouped outline. Taps, swipes and button presses go to the host, which decides
 * what they mean; the cell itself neither selects nor deletes. A cell without a host ignores them.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Shapes.h"
#include "platform/gfx/Text.h"

namespace ui {

namespace {

const Color kValueBlue = Color::colorWithRed(0.22, 0.33, 0.53);

// The chevron and the check mark.
class AccessorySymbol : public View {
  public:
    // Holds a plain reference to the cell, which owns the symbol through shownAccessory_, so the
    // symbol must not be kept beyond the cell's life.
    AccessorySymbol(TableViewCellAccessoryType type, TableViewCell& cell)
        : View(Rect(0, 0, type == TableViewCellAccessoryType::Checkmark ? 14 : 10, 14)),
          type_(type),
          cell_(cell) {
        // The mark takes no touches itself, so a tap on it counts as a tap on the row.
        setUserInteractionEnabled(false);
        setOpaque(false);
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        // Read from the cell at each drawing, not stored, which is why updateLabelsHighlight marks
        // the shown accessory for redisplay.
        const bool white = (cell_.isSelected() || cell_.isHighlighted()) &&
                           cell_.selectionStyle() != TableViewCellSelectionStyle::None;
        ctx.setLineWidth(3);
        ctx.setLineCap(gfx::LineCap::Square);
        ctx.setLineJoin(gfx::LineJoin::Miter);
        ctx.beginPath();
        if (type_ == TableViewCellAccessoryType::Checkmark) {
            ctx.setStrokeColor(white ? Color::whiteColor() : kValueBlue);
            ctx.moveToPoint(2, 7.5);
            ctx.addLineToPoint(5.5, 11.5);
            ctx.addLineToPoint(12, 2.5);
        } else {
            ctx.setStrokeColor(white ? Color::whiteColor() : Color::colorWithWhite(0.5));
            // The two strokes meet at a right angle, so with a width of 3 the mitred tip reaches
            // about 2.1 past x = 7.5, to 9.6, just inside the 10 point width.
            ctx.moveToPoint(2.5, 2);
            ctx.addLineToPoint(7.5, 7);
            ctx.addLineToPoint(2.5, 12);
        }
        ctx.strokePath();
    }

  private:
    TableViewCellAccessoryType type_;
    TableViewCell& cell_;
};

// The red round delete control of editing mode.
class EditControl : public Button {
  public:
    explicit EditControl(TableViewCell& cell) : Button(Rect(0, 0, 32, 44)), cell_(cell) {
        setAccessibilityLabel("Delete");
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        const Rect b = bounds();
        // The disc keeps its size of 20 and stays centred whatever height layoutSubviews gives the
        // control: at a width of 32 it spans x from 6 to 26.
        const Rect c(b.midX() - 10, b.midY() - 10, 20, 20);
        ctx.setFillColor(Color::whiteColor());
        ctx.fillEllipseInRect(c);
        ctx.setFillColor(Color::colorWithRed(0.86, 0.1, 0.1));
        ctx.fillEllipseInRect(c.insetBy(2, 2));
        ctx.setFillColor(Color::whiteColor());
        // The bar's direction depends on the cell's state, so setShowingDeleteConfirmation has to
        // mark this control for redisplay.
        if (cell_.showingDeleteConfirmation()) {
            ctx.fillRect(Rect(c.midX() - 1.5, c.midY() - 6, 3, 12));  // turned upright
        } else {
            ctx.fillRect(Rect(c.midX() - 6, c.midY() - 1.5, 12, 3));
        }
    }

  private:
    TableViewCell& cell_;
};

// The red button that commits a deletion. Its size here is only a start: layoutSubviews widens it
// to fit the title.
class DeleteButton : public Button {
  public:
    DeleteButton() : Button(Rect(0, 0, 64, 30)) {
        titleLabel().setFont(Font::boldSystemFontOfSize(14));
        titleLabel().setShadowColor(Color::colorWithWhite(0, 0.4));
        titleLabel().setShadowOffset({0, -1});
        setTitleColor(Color::whiteColor(), ControlStateNormal);
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        gfx::drawShadedRoundedRect(ctx, bounds().insetBy(0.5, 0.5), 5,
                                   gfx::Gradient({Color::colorWithRed(0.93, 0.35, 0.35),
                                                  Color::colorWithRed(0.75, 0.05, 0.05)}),
                                   Color::colorWithRed(0.45, 0, 0));
    }
};

}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    init();
}

// An empty frame falls back to 320 by 44. This has to be settled before init, which sizes the
// content view from bounds() and picks fonts from style_.
TableViewCell::TableViewCell(const Rect& frame, std::string reuseIdentifier)
    : View(frame.isEmpty() ? Rect(0, 0, 320, 44) : frame),
      style_(TableViewCellStyle::Default),
      reuseIdentifier_(std::move(reuseIdentifier)) {
    init();
}

TableViewCell::~TableViewCell() = default;

// Creates the subviews once for the cell's whole life. The image view and labels go into the
// content view at once; the delete button and edit control are only made here, and layoutSubviews
// brings them into the cell when they are needed.
void TableViewCell::init() {
    setBackgroundColor(Color::whiteColor());
    setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    setIsAccessibilityElement(true);
    contentView_ = std::make_shared<View>(bounds());
    contentView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth |
                                      ViewAutoresizingFlexibleHeight);
    addSubview(contentView_);
    imageView_ = std::make_shared<ImageView>();
    textLabel_ = std::make_shared<Label>();
    detailTextLabel_ = std::make_shared<Label>();
    for (auto* l : {textLabel_.get(), detailTextLabel_.get()}) {
        // Clear, so that the selection painted behind the labels shows through around the text.
        l->setBackgroundColor(Color::clearColor());
        l->setHighlightedTextColor(Color::whiteColor());
        // The cell is the accessible element and speaks for both labels through
        // accessibilityLabel.
        l->setIsAccessibilityElement(false);
    }
    switch (style_) {
        case TableViewCellStyle::Default:
            textLabel_->setFont(Font::boldSystemFontOfSize(20));
            // This style has no detail line: layoutSubviews gives the label no frame and
            // accessibilityLabel leaves its text out.
            detailTextLabel_->setHidden(true);
            break;
        case TableViewCellStyle::Value1:
            textLabel_->setFont(Font::boldSystemFontOfSize(17));
            detailTextLabel_->setFont(Font::systemFontOfSize(17));
            detailTextLabel_->setTextColor(kValueBlue);
            detailTextLabel_->setTextAlignment(TextAlignment::Right);
            break;
        case TableViewCellStyle::Value2:
            textLabel_->setFont(Font::boldSystemFontOfSize(12));
            textLabel_->setTextColor(kValueBlue);
            textLabel_->setTextAlignment(TextAlignment::Right);
            detailTextLabel_->setFont(Font::boldSystemFontOfSize(15));
            break;
        case TableViewCellStyle::Subtitle:
            textLabel_->setFont(Font::boldSystemFontOfSize(18));
            detailTextLabel_->setFont(Font::systemFontOfSize(14));
            detailTextLabel_->setTextColor(Color::colorWithWhite(0.5));
            break;
    }
    contentView_->addSubview(imageView_);
    contentView_->addSubview(textLabel_);
    contentView_->addSubview(detailTextLabel_);
    deleteButton_ = std::make_shared<DeleteButton>();
    deleteButton_->addTarget(
        this,
        [this](Control&, const Event*) {
            // The host is looked up when the button is pressed, not captured, because a reused
            // cell can have been taken out of a table and shown again since.
            if (auto host = this->host()) {
                host->cellDeleteConfirmed(*this);
            }
        },
        ControlEventTouchUpInside);
    editControl_ = std::make_shared<EditControl>(*this);
    editControl_->addTarget(
        this,
        [this](Control&, const Event*) {
            if (auto host = this->host()) {
                host->cellEditControlTapped(*this);
            }
        },
        ControlEventTouchUpInside);
}

// Clears only the state that belongs to the row shown before. Texts, image, accessory, indentation
// and editing state stay as they were, so whoever reuses the cell must set each of them that can
// differ between rows.
void TableViewCell::prepareForReuse() {
    setHighlighted(false, false);
    setSelected(false, false);
    setShowingDeleteConfirmation(false);
    setAlpha(1);
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    replaceSubview(backgroundView_, std::move(view));
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    // Shown only while the cell is lit. As long as a view is set here, drawRect leaves out its own
    // gradient.
    replaceSubview(selectedBackgroundView_, std::move(view));
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessoryType_ = type;
    updateAccessory();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    accessoryView_ = std::move(view);
    updateAccessory();
}

void TableViewCell::setEditingAccessoryType(TableViewCellAccessoryType type) {
    editingAccessoryType_ = type;
    updateAccessory();
}

void TableViewCell::setIndentationLevel(int level) {
    // A negative level counts as 0, so the level alone can't push the content to the left.
    indentationLevel_ = std::max(0, level);
    setNeedsLayout();
}

void TableViewCell::setIndentationWidth(double w) {
    indentationWidth_ = w;
    setNeedsLayout();
}

// Chooses the accessory again from the current state and is called whenever an input of that
// choice changes. It only sets shownAccessory_; layoutSubviews puts the view into the cell. The
// old view must leave its superview first, since layout knows only the current one and would leave
// the old one standing.
void TableViewCell::updateAccessory() {
    if (shownAccessory_) {
        shownAccessory_->removeFromSuperview();
        shownAccessory_.reset();
    }
    const auto type = editing_ ? editingAccessoryType_ : accessoryType_;
    // A custom view wins over the type, but not in editing mode. With a custom view set and the
    // editing type None, nothing is shown while editing.
    if (accessoryView_ && !editing_) {
        shownAccessory_ = accessoryView_;
    } else if (type == TableViewCellAccessoryType::DetailDisclosureButton) {
        auto b = Button::buttonWithType(ButtonType::DetailDisclosure);
        b->setAccessibilityLabel("More Info");
        b->addTarget(
            this,
            [this](Control&, const Event*) {
                if (auto host = this->host()) {
                    host->cellAccessoryTapped(*this);
                }
            },
            ControlEventTouchUpInside);
        shownAccessory_ = b;
    } else if (type != TableViewCellAccessoryType::None) {
        shownAccessory_ = std::make_shared<AccessorySymbol>(type, *this);
    }
    setNeedsLayout();
}

// The second argument is ignored: the change shows at once, without animation.
void TableViewCell::setSelected(bool on, bool) {
    if (selected_ == on) {
        return;
    }
    selected_ = on;
    updateLabelsHighlight();
}

void TableViewCell::setHighlighted(bool on, bool) {
    if (highlighted_ == on) {
        return;
    }
    highlighted_ = on;
    updateLabelsHighlight();
}

// Lit means selected or highlighted with a selection style other than None. layoutSubviews,
// drawRect and AccessorySymbol work out the same condition for themselves, so a change to it has
// to be made in all of them.
void TableViewCell::updateLabelsHighlight() {
    const bool lit =
        (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    textLabel_->setHighlighted(lit);
    detailTextLabel_->setHighlighted(lit);
    imageView_->setHighlighted(lit);
    if (shownAccessory_) {
        shownAccessory_->setNeedsDisplay();
    }
    // Layout is needed as well as display, because layoutSubviews is what adds or removes the
    // selected background view.
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setEditing(bool on, bool) {
    if (editing_ == on) {
        return;
    }
    editing_ = on;
    if (!on) {
        // Leaving editing mode also takes away the delete button. A button brought up by a swipe
        // outside editing mode isn't reached by this, as setEditing(false) has then already
        // returned above.
        showingDelete_ = false;
    }
    updateAccessory();
}

void TableViewCell::setEditingStyle(TableViewCellEditingStyle style) {
    editingStyle_ = style;
    setNeedsLayout();
}

void TableViewCell::setShowingDeleteConfirmation(bool on, const std::string& title) {
    // Set before the check for an unchanged state, so a call that leaves the button showing can
    // still give it a new title.
    deleteButton_->setTitle(title.empty() ? "Delete" : title, ControlStateNormal);
    if (showingDelete_ == on) {
        return;
    }
    showingDelete_ = on;
    editControl_->setNeedsDisplay();
    setNeedsLayout();
}

// Goes by whether the control is in the cell, not by editing_: after setEditing(true) it stays
// null until layout has placed the control.
Button* TableViewCell::editingControl() const {
    return editControl_->superview() == this ? editControl_.get() : nullptr;
}

void TableViewCell::setGroupedPosition(bool grouped, Position position) {
    // The background colour changes only when the cell switches between plain and grouped, so a
    // colour set by the caller survives repeated calls. Grouped cells need a clear one for the
    // area outside the rounded corners.
    if (grouped_ != grouped) {
        grouped_ = grouped;
        setBackgroundColor(grouped ? Color::clearColor() : Color::whiteColor());
    }
    position_ = position;
    setNeedsDisplay();
}

void TableViewCell::setSeparator(TableViewCellSeparatorStyle style, const Color& color) {
    separatorStyle_ = style;
    separatorColor_ = color;
    setNeedsDisplay();
}

// Works inwards from both edges: the edit control moves `left`, the delete button or else the
// accessory moves `right`, and the content view gets the rest. In a plain cell of 320 by 44 with a
// chevron and a separator, the chevron starts at 300 and the content view is 298 by 43; with the
// edit control it starts at 32 and is 266 wide.
void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    double left = 0, right = b.width();
    const bool showControl = editing_ && editingStyle_ == TableViewCellEditingStyle::Delete;
    placeSubview(editControl_, showControl
                                   ? std::optional<Rect>(Rect(grouped_ ? 2 : 0, 0, 32, b.height()))
                                   : std::nullopt);
    if (showControl) {
        left = editControl_->frame().maxX();
    }
    if (showingDelete_) {
        // At least 64 wide, else the title's width rounded up plus 20. A title of 60.3 gives 81,
        // so in a cell 320 wide the button starts at 229 and the content ends at 224.
        const double w =
            std::max(64.0, std::ceil(gfx::sizeWithFont(deleteButton_->currentTitle(),
                                                       deleteButton_->titleLabel().font())
                                         .width) +
                               20);
        placeSubview(deleteButton_, Rect(right - w - 10, std::round((b.height() - 30) / 2), w, 30));
        right = deleteButton_->frame().x() - 5;
        // The accessory gives way to the delete button, but shownAccessory_ still holds it, so a
        // later layout without the button puts it back.
        placeSubview(shownAccessory_, std::nullopt);
    } else {
        placeSubview(deleteButton_, std::nullopt);
        if (shownAccessory_) {
            const Rect f = shownAccessory_->frame();
            placeSubview(shownAccessory_,
                         Rect(right - f.width() - 10, std::round((b.height() - f.height()) / 2),
                              f.width(), f.height()));
            right = shownAccessory_->frame().x() - 2;
        }
    }
    // Plain rows leave the bottom point free, where drawRect paints the separator; otherwise the
    // content view would lie over it.
    const double sep = (!grouped_ && separatorStyle_ != TableViewCellSeparatorStyle::None) ? 1 : 0;
    contentView_->setFrame(Rect(left, 0, std::max(0.0, right - left), b.height() - sep));
    const bool lit =
        (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    if (backgroundView_) {
        backgroundView_->setFrame(b);
        if (backgroundView_->superview() != this) {
            // Index 0 puts it beneath the content view and all controls.
            insertSubview(backgroundView_, 0);
        }
    }
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setFrame(b);
        if (lit && selectedBackgroundView_->superview() != this) {
            // Goes just above the plain background and below the content. The index relies on the
            // background view having been inserted by the step before.
            insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
        } else if (!lit && selectedBackgroundView_->superview()) {
            selectedBackgroundView_->removeFromSuperview();
        }
    }

    // Read only after the content view has its new frame. From here on coordinates are the content
    // view's own, so `left` must not be added again.
    const Rect c = contentView_->bounds();
    const double indent = indentationLevel_ * indentationWidth_;
    double x = indent + 10;
    // The image view's and the labels' hidden flags belong to whoever set them:
    // a hidden image takes no room, and layout never shows a view again.
    if (imageView_->image() && !imageView_->isHidden()) {
        const Size s = imageView_->image()->size();
        // The image keeps its natural size and isn't scaled to the row. With an indent of 10, an
        // image 29 wide in a plain cell spans 10 to 39 and the text starts at 49.
        imageView_->setFrame(Rect(indent + (grouped_ ? 1 : 0),
                                  std::round((c.height() - s.height) / 2), s.width, s.height));
        x = imageView_->frame().maxX() + 10;
    }
    const double w = std::max(0.0, c.width() - x - 10);
    const bool hasDetail =
        style_ != TableViewCellStyle::Default && !detailTextLabel_->text().empty();
    switch (style_) {
        case TableViewCellStyle::Default:
            textLabel_->setFrame(Rect(x, 0, w, c.height()));
            break;
        case TableViewCellStyle::Subtitle: {
            // Both lines are centred as one block. With 43 points of height and lines of 22 and
            // 17, the block starts at 2. Without a detail text dh is 0 and the title is centred
            // alone.
            const double th = std::ceil(textLabel_->font().lineHeight());
            const double dh = hasDetail ? std::ceil(detailTextLabel_->font().lineHeight()) : 0;
            const double top = std::round((c.height() - th - dh) / 2);
            textLabel_->setFrame(Rect(x, top, w, th));
            detailTextLabel_->setFrame(Rect(x, top + th, w, dh));
            break;
        }
        case TableViewCellStyle::Value1: {
            // The detail text is served first and the title gets what remains after a gap of 6.
            // With w = 300, a detail of 80 and a title wanting 250, the title is cut to 214 and
            // the detail starts at x + 220.
            const double dw =
                hasDetail ? std::min(w, std::ceil(detailTextLabel_->sizeThatFits({}).width)) : 0;
            const double tw = std::max(
                0.0,
                std::min(w - dw - (dw > 0 ? 6 : 0), std::ceil(textLabel_->sizeThatFits({}).width)));
            textLabel_->setFrame(Rect(x, 0, tw, c.height()));
            detailTextLabel_->setFrame(Rect(x + w - dw, 0, dw, c.height()));
            break;
        }
        case TableViewCellStyle::Value2:
            // The title column is fixed at 67 with a gap of 6, so the details of rows with the
            // same indent and no image line up whatever their titles are.
            textLabel_->setFrame(Rect(x, 0, std::min(67.0, w), c.height()));
            detailTextLabel_->setFrame(Rect(x + 73, 0, std::max(0.0, w - 73), c.height()));
            break;
    }
}

// Paints what lies behind the subviews. Plain cells get the gradient and separator and return
// early; grouped cells get a filled shape, the gradient clipped to it, and the outline.
void TableViewCell::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect b = bounds();
    const bool lit = (selected_ || highlighted_) &&
                     selectionStyle_ != TableViewCellSelectionStyle::None &&
                     !selectedBackgroundView_;
    const gfx::Gradient selection =
        selectionStyle_ == TableViewCellSelectionStyle::Gray
            ? gfx::Gradient({Color::colorWithWhite(0.73), Color::colorWithWhite(0.55)})
            : gfx::Gradient(
                  {Color::colorWithRed(0.02, 0.55, 0.96), Color::colorWithRed(0.0, 0.37, 0.9)});
    if (!grouped_) {
        if (lit) {
            ctx.drawLinearGradient(
                selection, {0, 0}, {0, b.height()},
                gfx::GradientDrawsBeforeStartLocation | gfx::GradientDrawsAfterEndLocation);
        }
        // Painted after the gradient, so the line stays visible on a selected row.
        if (separatorStyle_ != TableViewCellSeparatorStyle::None) {
            ctx.setFillColor(separatorColor_);
            ctx.fillRect(Rect(0, b.height() - 1, b.width(), 1));
        }
        return;
    }
    // Grouped: a rounded shape per section, rounded at its top and bottom rows.
    const Rect r = b.insetBy(0.5, 0);
    const double radius = 9;
    const bool roundTop = position_ == Position::Single || position_ == Position::Top;
    const bool roundBottom = position_ == Position::Single || position_ == Position::Bottom;
    // Builds the whole path anew for each of the fill, the clip and the stroke, so none of them
    // depends on the path surviving the one before.
    auto outline = [&] {
        ctx.beginPath();
        // Rounded ends are moved in by half a point to keep the one point stroke inside the cell.
        // Square ends run to the very edge, where the lines of two neighbouring rows fall on each
        // other and look like a single one.
        const double x0 = r.x(), x1 = r.maxX(), y0 = r.y() + (roundTop ? 0.5 : 0),
                     y1 = r.maxY() - (roundBottom ? 0.5 : 0);
        // Starting halfway down the left edge gives each rounded corner a straight side to run in
        // from, and closePath ends on that same edge.
        ctx.moveToPoint(x0, (y0 + y1) / 2);
        if (roundTop) {
            ctx.addArcToPoint(x0, y0, x0 + radius, y0, radius);
            ctx.addArcToPoint(x1, y0, x1, y0 + radius, radius);
        } else {
            ctx.addLineToPoint(x0, y0);
            ctx.addLineToPoint(x1, y0);
        }
        if (roundBottom) {
            ctx.addArcToPoint(x1, y1, x1 - radius, y1, radius);
            ctx.addArcToPoint(x0, y1, x0, y1 - radius, radius);
        } else {
            ctx.addLineToPoint(x1, y1);
            ctx.addLineToPoint(x0, y1);
        }
        ctx.closePath();
    };
    outline();
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath();
    if (lit) {
        // The clip has to be undone before the outline is drawn, or the outer half of the stroke
        // would be cut off.
        ctx.saveGState();
        outline();
        ctx.clip();
        ctx.drawLinearGradient(selection, {0, 0}, {0, b.height()});
        ctx.restoreGState();
    }
    ctx.setStrokeColor(Color::colorWithWhite(0.67));
    ctx.setLineWidth(1);
    outline();
    ctx.strokePath();
}

void TableViewCell::touchesBegan(const TouchSet& touches, const Event&) {
    // Measured in the superview, as in touchesMoved; the two must use the same coordinates for the
    // distance to mean anything.
    touchStart_ = touches.front()->locationInView(superview());
    swiped_ = false;
    if (auto host = this->host(); host && host->cellMayHighlight(*this)) {
        setHighlighted(true, false);
    }
}

void TableViewCell::touchesMoved(const TouchSet& touches, const Event&) {
    const Point p = touches.front()->locationInView(superview());
    const double dx = p.x - touchStart_.x, dy = p.y - touchStart_.y;
    // A swipe is more than 30 points sideways, in either direction, and less than 20 up or down,
    // counted from where the touch began. A move of (-31, 5) is one; (40, 25) is not.
    if (!swiped_ && std::fabs(dx) > 30 && std::fabs(dy) < 20) {
        // Set before the host is told, so one touch reports at most one swipe and lifting the
        // finger afterwards isn't taken for a tap.
        swiped_ = true;
        setHighlighted(false, false);
        if (auto host = this->host()) {
            host->cellSwiped(*this);
        }
    }
}

void TableViewCell::touchesEnded(const TouchSet& touches, const Event&) {
    if (swiped_) {
        return;
    }
    // The highlight goes before the host hears of the tap, so that afterwards only the selected
    // state decides how the row looks.
    setHighlighted(false, false);
    // Lifting the finger outside the cell drops the tap.
    if (bounds().contains(touches.front()->locationInView(this))) {
        if (auto host = this->host()) {
            host->cellTapped(*this);
        }
    }
}

void TableViewCell::touchesCancelled(const TouchSet&, const Event&) {
    setHighlighted(false, false);
}

// A label set on the cell itself wins. Otherwise the texts are joined, "Wi-Fi" and "On" giving
// "Wi-Fi, On"; if the main text is empty the detail stands alone, without a comma.
std::string TableViewCell::accessibilityLabel() const {
    const std::string own = View::accessibilityLabel();
    if (!own.empty()) {
        return own;
    }
    std::string s = textLabel_->text();
    if (!detailTextLabel_->text().empty() && style_ != TableViewCellStyle::Default) {
        s += s.empty() ? detailTextLabel_->text() : ", " + detailTextLabel_->text();
    }
    return s;
}

unsigned TableViewCell::accessibilityTraits() const {
    unsigned t = View::accessibilityTraits() | AccessibilityTraitButton;
    if (selected_) {
        t |= AccessibilityTraitSelected;
    }
    return t;
}

}  // namespace ui
