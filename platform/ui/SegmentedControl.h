#pragma once
// ui::SegmentedControl: a row of segments (titles or images), one of them
// selected (-1: none). A tap selects a segment and sends the value-changed
// actions; a momentary control does not keep the selection.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace ui {

enum class SegmentedControlStyle { Plain, Bordered, Bar };

inline constexpr int SegmentedControlNoSegment = -1;

class SegmentedControl : public Control {
  public:
    explicit SegmentedControl(const Rect& frame = Rect());
    explicit SegmentedControl(const std::vector<std::string>& titles);

    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    void insertSegmentWithTitle(const std::string& title, int index, bool animated = false);
    void insertSegmentWithImage(ImagePtr image, int index, bool animated = false);
    void removeSegmentAtIndex(int index, bool animated = false);
    void removeAllSegments();
    void setTitle(const std::string& title, int index);
    std::string titleForSegmentAtIndex(int index) const;
    void setImage(ImagePtr image, int index);
    ImagePtr imageForSegmentAtIndex(int index) const;
    // The whole control (Control::setEnabled) or one segment.
    using Control::setEnabled;
    void setEnabled(bool enabled, int index);
    bool isEnabledForSegmentAtIndex(int index) const;
    // 0: share the width equally.
    void setWidth(double width, int index);
    double widthForSegmentAtIndex(int index) const;

    int selectedSegmentIndex() const { return selected_; }
    // Does not send actions (a tap does).
    void setSelectedSegmentIndex(int index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool on) { momentary_ = on; }
    SegmentedControlStyle segmentedControlStyle() const { return style_; }
    void setSegmentedControlStyle(SegmentedControlStyle s);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c);

    // The rectangle of segment `index` in the bounds.
    Rect rectForSegmentAtIndex(int index) const;

    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;
    bool beginTrackingWithTouch(const Touch& touch, const Event& event) override;
    void endTrackingWithTouch(const Touch& touch, const Event& event) override;
    void cancelTrackingWithEvent(const Event* event) override;

  private:
    struct Segment {
        std::string title;
        ImagePtr image;
        bool enabled = true;
        double width = 0;
    };
    int segmentAt(Point p) const;

    std::vector<Segment> segments_;
    int selected_ = SegmentedControlNoSegment;
    int pressed_ = SegmentedControlNoSegment;
    bool momentary_ = false;
    SegmentedControlStyle style_ = SegmentedControlStyle::Plain;
    std::optional<Color> tint_;
};

}  // namespace ui
