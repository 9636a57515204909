#pragma once
// Text laid out in one font: in one line or wrapped in a width, with a line
// limit and the platform's line-break modes (word and character wrapping,
// clipping, truncation with an ellipsis at the head, middle or tail of the
// last line shown). Measures, draws with the context's fill colour (and its
// shadow), and maps between text positions and points for editing.
//
// With a line limit the lines beyond it are not shown; in a truncating mode
// the last line shown takes the rest of the text and is truncated. One line
// (limit 1) shows line breaks as blanks. Sizes are rounded up to whole
// points. Text work happens on the main thread.
//
// The text is shaped once, when first measured or drawn after a change of
// text, width, mode, limit or alignment; a layout kept by its owner costs
// nothing more to draw again, and drawing with a visible rectangle shows
// only the lines that cross it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Font.h"
#include "platform/gfx/Geometry.h"

namespace gfx {

class GraphicsContext;

enum class LineBreakMode {
    WordWrap,
    CharacterWrap,
    Clip,
    HeadTruncation,
    TailTruncation,
    MiddleTruncation
};
enum class TextAlignment { Left, Center, Right };
enum class BaselineAdjustment { AlignBaselines, AlignCenters, None };

class TextLayout {
  public:
    TextLayout(std::string_view text, const Font& font);
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    // The width lines break in (and align in); negative: no limit.
    void setWidth(double width);
    void setLineBreakMode(LineBreakMode mode);
    // 0: no limit.
    void setMaximumNumberOfLines(int lines);
    void setAlignment(TextAlignment alignment);

    const std::string& text() const;
    const Font& font() const;

    // Size of the lines shown (width of the widest); zero for empty text.
    Size size() const;
    // Lines shown.
    int lineCount() const;
    // Lines the whole text takes without a line limit.
    int unlimitedLineCount() const;
    // True when an ellipsis was put in.
    bool isTruncated() const;
    // Distance from the top to the first baseline.
    double baseline() const;
    double lineHeight() const;

    // The caret before byte `index` (a zero-width rectangle one line high).
    Rect caretRectForIndex(size_t index) const;
    // The byte index of the character boundary nearest to `p`.
    size_t indexForPoint(Point p) const;

    // The lines shown that cross [top, bottom) (layout coordinates): the
    // first one's index and the index past the last; equal when none do.
    struct LineSpan {
        int first = 0;
        int end = 0;
    };
    LineSpan linesBetween(double top, double bottom) const;

    // Draws with the top-left corner of the layout at `origin`.
    void draw(GraphicsContext& ctx, Point origin) const;
    // The same, only the lines that cross `visible` (context coordinates).
    void draw(GraphicsContext& ctx, Point origin, const Rect& visible) const;

    // How many times a text has been shaped in this process (each layout
    // made afresh), for tests and benchmarks that hold the cost to it.
    static uint64_t shapedCount();

  private:
    void drawLines(GraphicsContext& ctx, Point origin, LineSpan span) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gfx
