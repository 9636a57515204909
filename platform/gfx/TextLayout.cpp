#include "platform/gfx/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/detail/Cairo.h"
#include "platform/gfx/detail/Pango.h"

namespace gfx {

namespace {

double units(int v) {
    return v / static_cast<double>(PANGO_SCALE);
}
int toUnits(double v) {
    return static_cast<int>(std::lround(v * PANGO_SCALE));
}

bool truncating(LineBreakMode m) {
    return m == LineBreakMode::HeadTruncation || m == LineBreakMode::TailTruncation ||
           m == LineBreakMode::MiddleTruncation;
}

PangoEllipsizeMode ellipsizeFor(LineBreakMode m) {
    switch (m) {
        case LineBreakMode::HeadTruncation:
            return PANGO_ELLIPSIZE_START;
        case LineBreakMode::MiddleTruncation:
            return PANGO_ELLIPSIZE_MIDDLE;
        case LineBreakMode::TailTruncation:
            return PANGO_ELLIPSIZE_END;
        default:
            return PANGO_ELLIPSIZE_NONE;
    }
}

std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

struct LineInfo {
    double x;
    double width;
    double baseline;  // from the layout's top
    double top;
    double height;
};

std::atomic<uint64_t> shaped{0};

}  // namespace

struct TextLayout::Impl {
    std::string text;
    Font font;
    double width = -1;
    LineBreakMode mode = LineBreakMode::WordWrap;
    int maxLines = 0;
    TextAlignment alignment = TextAlignment::Left;

    bool dirty = true;
    PangoLayout* main = nullptr;
    PangoLayout* tail = nullptr;  // the last line shown, when it was truncated
    int totalLines = 0;           // -1: not counted yet
    int mainLines = 0;
    bool partial = false;  // main holds only the start of the text
    int shown = 0;
    bool truncated = false;
    bool clipToWidth = false;
    double lineHeight = 0;
    double firstBaseline = 0;
    Size size;
    std::vector<LineInfo> lines;  // of main, for the lines shown from it

    Impl(std::string t, const Font& f) : text(std::move(t)), font(f) {}
    ~Impl() { release(); }

    void release() {
        if (main) {
            g_object_unref(main);
        }
        if (tail) {
            g_object_unref(tail);
        }
        main = tail = nullptr;
    }

    PangoLayout* makeLayout(const std::string& s) const {
        PangoLayout* l = pango_layout_new(detail::pangoContext());
        PangoFontDescription* d = detail::describe(font);
        pango_layout_set_font_description(l, d);
        pango_font_description_free(d);
        pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
        pango_layout_set_wrap(
            l, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(l, alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                      : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                          : PANGO_ALIGN_LEFT);
        return l;
    }

    // With a line limit and no truncation, the start of the text, long
    // enough to fill the lines shown and two more, laid out in the width:
    // greedy breaking places each line by the text up to it and a little
    // beyond, so the lines shown are those of the whole text, and a long
    // text costs what its lines shown cost. Null when that start would be
    // the whole text.
    PangoLayout* wrappedPrefix(const std::string& s) const {
        for (size_t n = 4096; n < s.size(); n *= 4) {
            size_t cut = n;
            while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
                --cut;  // not inside a character
            }
            PangoLayout* l = makeLayout(s.substr(0, cut));
            pango_layout_set_width(l, toUnits(width));
            if (pango_layout_get_line_count(l) > maxLines + 2) {
                return l;
            }
            g_object_unref(l);
        }
        return nullptr;
    }

    int countAllLines() {
        ensure();
        if (totalLines < 0) {
            PangoLayout* l = makeLayout(text);
            pango_layout_set_width(l, toUnits(width));
            totalLines = pango_layout_get_line_count(l);
            g_object_unref(l);
        }
        return totalLines;
    }

    // The layout of the text shown (all of it, or the start that the lines
    // shown need) in the width and mode.
    void makeMain(const std::string& laid, bool single) {
        const bool limited = width >= 0;
        main =
            limited && !single && maxLines > 0 && !truncating(mode) ? wrappedPrefix(laid) : nullptr;
        partial = main != nullptr;
        if (!main) {
            main = makeLayout(laid);
        }
        if (single && mode == LineBreakMode::Clip) {
            clipToWidth = limited;
        } else if (limited) {
            pango_layout_set_width(main, toUnits(width));
            if (single && truncating(mode)) {
                pango_layout_set_ellipsize(main, ellipsizeFor(mode));
            }
        }
    }

    void ensure() {
        if (!dirty) {
            return;
        }
        dirty = false;
        release();
        shaped.fetch_add(1, std::memory_order_relaxed);
        lines.clear();
        truncated = false;
        clipToWidth = false;
        const bool single = maxLines == 1;
        const bool limited = width >= 0;
        makeMain(single ? oneLine(text) : text, single);
        mainLines = text.empty() ? 0 : pango_layout_get_line_count(main);
        totalLines = partial ? -1 : mainLines;
        truncated = single && pango_layout_is_ellipsized(main);
        shown = (maxLines > 0) ? std::min(mainLines, maxLines) : mainLines;

        PangoLayoutIter* it = pango_layout_get_iter(main);
        int index = 0;
        double lh = 0;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            if (index == 0) {
                lh = units(logical.height);
                firstBaseline = units(pango_layout_iter_get_baseline(it));
            }
            if (index < shown) {
                lines.push_back({units(logical.x), units(logical.width),
                                 units(pango_layout_iter_get_baseline(it)), units(logical.y),
                                 units(logical.height)});
            }
            ++index;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        lineHeight = lh > 0 ? lh : font.lineHeight();

        if (!single && maxLines > 0 && mainLines > maxLines && truncating(mode)) {
            // The last line shown takes the rest of the text, truncated.
            PangoLayoutLine* line = pango_layout_get_line_readonly(main, maxLines - 1);
            const std::string rest =
                oneLine(std::string_view(text).substr(static_cast<size_t>(line->start_index)));
            tail = makeLayout(rest);
            if (limited) {
                pango_layout_set_width(tail, toUnits(width));
            }
            pango_layout_set_ellipsize(tail, ellipsizeFor(mode));
            const double base = lines.back().baseline;
            PangoLayoutIter* ti = pango_layout_get_iter(tail);
            PangoRectangle tl;
            pango_layout_iter_get_line_extents(ti, nullptr, &tl);
            pango_layout_iter_free(ti);
            lines.back().x = units(tl.x);
            lines.back().width = units(tl.width);
            lines.back().baseline = base;
            truncated = pango_layout_is_ellipsized(tail);
        }

        double w = 0;
        for (const auto& l : lines) {
            w = std::max(w, l.width);
        }
        if (clipToWidth) {
            w = std::min(w, width);
        }
        double h = shown * lineHeight;
        if (text.empty()) {
            w = h = 0;
        }
        size = {std::ceil(w - 1e-6), std::ceil(h - 1e-6)};
    }
};

TextLayout::TextLayout(std::string_view text, const Font& font)
    : impl_(std::make_unique<Impl>(std::string(text), font)) {}
TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

void TextLayout::setWidth(double width) {
    impl_->width = width;
    impl_->dirty = true;
}
void TextLayout::setLineBreakMode(LineBreakMode mode) {
    impl_->mode = mode;
    impl_->dirty = true;
}
void TextLayout::setMaximumNumberOfLines(int lines) {
    impl_->maxLines = std::max(0, lines);
    impl_->dirty = true;
}
void TextLayout::setAlignment(TextAlignment alignment) {
    impl_->alignment = alignment;
    impl_->dirty = true;
}

const std::string& TextLayout::text() const {
    return impl_->text;
}
const Font& TextLayout::font() const {
    return impl_->font;
}

Size TextLayout::size() const {
    impl_->ensure();
    return impl_->size;
}
int TextLayout::lineCount() const {
    impl_->ensure();
    return impl_->shown;
}
int TextLayout::unlimitedLineCount() const {
    return impl_->countAllLines();
}
bool TextLayout::isTruncated() const {
    impl_->ensure();
    return impl_->truncated;
}
double TextLayout::baseline() const {
    impl_->ensure();
    return impl_->firstBaseline;
}
double TextLayout::lineHeight() const {
    impl_->ensure();
    return impl_->lineHeight;
}

Rect TextLayout::caretRectForIndex(size_t index) const {
    impl_->ensure();
    // The text laid out: all of it, or the start of it that the lines shown need.
    index = std::min(index, std::strlen(pango_layout_get_text(impl_->main)));
    PangoRectangle strong;
    pango_layout_get_cursor_pos(impl_->main, static_cast<int>(index), &strong, nullptr);
    double h = units(strong.height);
    return Rect(units(strong.x), units(strong.y), 0, h > 0 ? h : impl_->lineHeight);
}

size_t TextLayout::indexForPoint(Point p) const {
    impl_->ensure();
    int index = 0;
    int trailing = 0;
    pango_layout_xy_to_index(impl_->main, toUnits(p.x), toUnits(p.y), &index, &trailing);
    const char* base = pango_layout_get_text(impl_->main);
    const char* at = base + index;
    for (int i = 0; i < trailing && *at; ++i) {
        at = g_utf8_next_char(at);
    }
    return std::min(static_cast<size_t>(at - base), impl_->text.size());
}

TextLayout::LineSpan TextLayout::linesBetween(double top, double bottom) const {
    impl_->ensure();
    const auto& lines = impl_->lines;
    if (impl_->text.empty() || bottom <= top) {
        return {};
    }
    // Lines lie top to bottom: the first whose bottom is below `top`, and
    // the first whose top is at or below `bottom`.
    const auto first = std::partition_point(
        lines.begin(), lines.end(), [&](const LineInfo& l) { return l.top + l.height <= top; });
    const auto end =
        std::partition_point(first, lines.end(), [&](const LineInfo& l) { return l.top < bottom; });
    return {static_cast<int>(first - lines.begin()), static_cast<int>(end - lines.begin())};
}

void TextLayout::draw(GraphicsContext& ctx, Point origin) const {
    drawLines(ctx, origin, {0, lineCount()});
}

void TextLayout::draw(GraphicsContext& ctx, Point origin, const Rect& visible) const {
    drawLines(ctx, origin, linesBetween(visible.minY() - origin.y, visible.maxY() - origin.y));
}

void TextLayout::drawLines(GraphicsContext& ctx, Point origin, LineSpan span) const {
    impl_->ensure();
    if (impl_->text.empty() || span.first >= span.end) {
        return;
    }
    auto* cr = static_cast<cairo_t*>(ctx.cairoContext());
    ctx.drawThroughState([&] {
        ctx.applyFillSource();
        cairo_save(cr);
        if (impl_->clipToWidth) {
            cairo_rectangle(cr, origin.x, origin.y, impl_->width, impl_->size.height);
            cairo_clip(cr);
        }
        const bool whole = span.first == 0 && span.end == impl_->mainLines;
        if (!impl_->tail && whole) {
            cairo_move_to(cr, origin.x, origin.y);
            pango_cairo_show_layout(cr, impl_->main);
        } else {
            GSList* node = g_slist_nth(pango_layout_get_lines_readonly(impl_->main),
                                       static_cast<guint>(span.first));
            for (int i = span.first; i < span.end && node; ++i, node = node->next) {
                const bool last = impl_->tail && i == impl_->shown - 1;
                auto* line = last ? pango_layout_get_line_readonly(impl_->tail, 0)
                                  : static_cast<PangoLayoutLine*>(node->data);
                const LineInfo& li = impl_->lines[static_cast<size_t>(i)];
                cairo_move_to(cr, origin.x + li.x, origin.y + li.baseline);
                pango_cairo_show_layout_line(cr, line);
            }
        }
        cairo_restore(cr);
    });
}

uint64_t TextLayout::shapedCount() {
    return shaped.load(std::memory_order_relaxed);
}

}  // namespace gfx
