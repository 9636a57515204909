#include "platform/gfx/GraphicsContext.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Image.h"
#include "platform/gfx/Path.h"
#include "platform/gfx/detail/Cairo.h"
#include "platform/os/Assert.h"

namespace gfx {

Gradient::Gradient(std::vector<Color> colors, std::vector<double> locations)
    : colors_(std::move(colors)), locations_(std::move(locations)) {
    if (locations_.size() != colors_.size()) {
        locations_.clear();
        const size_t n = colors_.size();
        for (size_t i = 0; i < n; ++i) {
            locations_.push_back(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
        }
    }
}

namespace {

struct State {
    Color fill = Color::blackColor();
    Color stroke = Color::blackColor();
    Size shadowOffset;
    double shadowBlur = 0;
    Color shadowColor = Color::clearColor();
    double alpha = 1;
    // Clip mask in device pixels (A8), shared between saved states.
    std::shared_ptr<cairo_surface_t> mask;
    double maskX = 0;
    double maskY = 0;
};

bool hasShadow(const State& s) {
    return s.shadowColor.alpha() > 0 &&
           (s.shadowOffset.width != 0 || s.shadowOffset.height != 0 || s.shadowBlur > 0);
}

std::shared_ptr<cairo_surface_t> holdSurface(cairo_surface_t* s) {
    return std::shared_ptr<cairo_surface_t>(s,
                                            [](cairo_surface_t* p) { cairo_surface_destroy(p); });
}

// One pass of a box blur of width 2r+1 over rows (horizontal) or columns.
void boxBlur(uint8_t* data, int w, int h, int stride, int r, bool horizontal) {
    if (r <= 0) {
        return;
    }
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    std::vector<uint8_t> line(static_cast<size_t>(n));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uint8_t& {
            return horizontal ? data[l * stride + i] : data[i * stride + l];
        };
        for (int i = 0; i < n; ++i) {
            line[static_cast<size_t>(i)] = at(i);
        }
        int sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += (i >= 0 && i < n) ? line[static_cast<size_t>(i)] : 0;
        }
        const int width = 2 * r + 1;
        for (int i = 0; i < n; ++i) {
            at(i) = static_cast<uint8_t>(sum / width);
            const int out = i - r;
            const int in = i + r + 1;
            sum -= (out >= 0 && out < n) ? line[static_cast<size_t>(out)] : 0;
            sum += (in >= 0 && in < n) ? line[static_cast<size_t>(in)] : 0;
        }
    }
}

cairo_matrix_t toCairo(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

}  // namespace

struct GraphicsContext::Impl {
    cairo_t* cr = nullptr;
    double scale = 1;
    std::vector<State> states{State{}};
    // States in effect when each open transparency layer began.
    std::vector<State> layers;

    Impl(cairo_t* c, double s) : cr(c), scale(s) {}
    ~Impl() { cairo_destroy(cr); }

    // The base state is never popped (restores past it are ignored).
    State& top() {
        ZELVO_ASSERT(!states.empty());
        return states.back();
    }

    void paintShadow(cairo_pattern_t* content, const State& st);
    void drawThroughState(const std::function<void()>& draw);
};

namespace detail {

cairo_operator_t cairoOperator(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal:
            return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen:
            return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay:
            return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken:
            return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten:
            return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::Clear:
            return CAIRO_OPERATOR_CLEAR;
        case BlendMode::Copy:
            return CAIRO_OPERATOR_SOURCE;
        case BlendMode::SourceIn:
            return CAIRO_OPERATOR_IN;
        case BlendMode::SourceOut:
            return CAIRO_OPERATOR_OUT;
        case BlendMode::SourceAtop:
            return CAIRO_OPERATOR_ATOP;
        case BlendMode::DestinationOver:
            return CAIRO_OPERATOR_DEST_OVER;
        case BlendMode::DestinationIn:
            return CAIRO_OPERATOR_DEST_IN;
        case BlendMode::DestinationOut:
            return CAIRO_OPERATOR_DEST_OUT;
        case BlendMode::PlusLighter:
            return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

std::unique_ptr<GraphicsContext> makeContext(cairo_surface_t* surface, double scale) {
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    if (scale <= 0) {
        scale = 1;
    }
    cairo_scale(cr, scale, scale);
    cairo_set_line_width(cr, 1);
    return std::make_unique<GraphicsContext>(std::make_unique<GraphicsContext::Impl>(cr, scale));
}

void setSource(cairo_t* cr, const Color& color) {
    if (color.isPattern()) {
        const Image& image = *color.patternImage();
        cairo_pattern_t* p = cairo_pattern_create_for_surface(image.impl()->surface);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, image.scale(), image.scale());
        cairo_pattern_set_matrix(p, &m);
        cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        return;
    }
    cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
}

}  // namespace detail

void GraphicsContext::Impl::paintShadow(cairo_pattern_t* content, const State& st) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_t original;
    cairo_pattern_get_matrix(content, &original);
    // Maps shadow device pixels to the content's pattern space: move back by
    // the offset, into user space, then into the pattern.
    const double dx = st.shadowOffset.width * scale;
    const double dy = st.shadowOffset.height * scale;
    cairo_matrix_t inv = ctm;
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    cairo_matrix_t back;
    cairo_matrix_init_translate(&back, -dx, -dy);
    cairo_matrix_t tmp;
    cairo_matrix_multiply(&tmp, &back, &inv);
    cairo_matrix_t shifted;
    cairo_matrix_multiply(&shifted, &tmp, &original);

    cairo_save(cr);
    cairo_identity_matrix(cr);
    const Color& c = st.shadowColor;
    const double blur = st.shadowBlur * scale;
    if (blur < 0.5) {
        cairo_pattern_set_matrix(content, &shifted);
        cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha());
        cairo_mask(cr, content);
    } else {
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        const int pad = static_cast<int>(std::ceil(blur * 1.5));
        const int rx = static_cast<int>(std::floor(x1)) - pad;
        const int ry = static_cast<int>(std::floor(y1)) - pad;
        const int rw = static_cast<int>(std::ceil(x2)) - rx + pad;
        const int rh = static_cast<int>(std::ceil(y2)) - ry + pad;
        if (rw > 0 && rh > 0 && static_cast<long long>(rw) * rh < (1LL << 28)) {
            cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, rw, rh);
            cairo_t* m = cairo_create(a8);
            cairo_translate(m, -rx, -ry);
            cairo_pattern_set_matrix(content, &shifted);
            cairo_set_source(m, content);
            cairo_paint(m);
            cairo_destroy(m);
            cairo_surface_flush(a8);
            // Three box passes approximate a Gaussian of sigma blur / 2.
            const double sigma = blur / 2;
            const int r = std::max(
                1, static_cast<int>(std::lround(std::sqrt(sigma * sigma * 4.0 + 1.0) / 2)));
            uint8_t* data = cairo_image_surface_get_data(a8);
            const int stride = cairo_image_surface_get_stride(a8);
            for (int pass = 0; pass < 3; ++pass) {
                boxBlur(data, rw, rh, stride, r, true);
                boxBlur(data, rw, rh, stride, r, false);
            }
            cairo_surface_mark_dirty(a8);
            cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha());
            cairo_mask_surface(cr, a8, rx, ry);
            cairo_surface_destroy(a8);
        }
    }
    cairo_pattern_set_matrix(content, &original);
    cairo_restore(cr);
}

void GraphicsContext::Impl::drawThroughState(const std::function<void()>& draw) {
    const State st = top();
    const bool shadow = hasShadow(st);
    const bool wrap = st.mask || st.alpha < 1;
    if (!shadow && !wrap) {
        draw();
        return;
    }
    if (wrap) {
        cairo_push_group(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    if (shadow) {
        // The content on its own, for the shadow cast from it.
        cairo_push_group(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        draw();
        cairo_pattern_t* content = cairo_pop_group(cr);
        paintShadow(content, st);
        cairo_set_source(cr, content);
        cairo_paint(cr);
        cairo_pattern_destroy(content);
    } else {
        draw();  // into the wrapping group as it would be copied there
    }
    if (!wrap) {
        return;
    }
    cairo_pattern_t* all = cairo_pop_group(cr);
    if (st.mask) {
        if (st.alpha < 1) {
            cairo_push_group(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source(cr, all);
            cairo_paint_with_alpha(cr, st.alpha);
            cairo_pattern_destroy(all);
            all = cairo_pop_group(cr);
        }
        cairo_set_source(cr, all);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_mask_surface(cr, st.mask.get(), st.maskX, st.maskY);
        cairo_restore(cr);
    } else {
        cairo_set_source(cr, all);
        cairo_paint_with_alpha(cr, st.alpha);
    }
    cairo_pattern_destroy(all);
}

std::unique_ptr<GraphicsContext> GraphicsContext::createForData(uint8_t* data, int width,
                                                                int height, int stride,
                                                                double scale) {
    if (!data || width <= 0 || height <= 0 || stride < width * 4) {
        return nullptr;
    }
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    auto ctx = detail::makeContext(s, scale);
    cairo_surface_destroy(s);  // the context keeps its reference
    return ctx;
}

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GraphicsContext::~GraphicsContext() {
    if (impl_) {
        cairo_surface_flush(cairo_get_target(impl_->cr));
    }
}

double GraphicsContext::baseScale() const {
    return impl_->scale;
}

void GraphicsContext::saveGState() {
    cairo_save(impl_->cr);
    impl_->states.push_back(impl_->top());
}

void GraphicsContext::restoreGState() {
    if (impl_->states.size() <= 1 + impl_->layers.size()) {
        return;  // unbalanced restore: ignored, as the platform does
    }
    impl_->states.pop_back();
    cairo_restore(impl_->cr);
}

void GraphicsContext::translate(double dx, double dy) {
    cairo_translate(impl_->cr, dx, dy);
}
void GraphicsContext::scale(double sx, double sy) {
    if (sx != 0 && sy != 0) {
        cairo_scale(impl_->cr, sx, sy);
    }
}
void GraphicsContext::rotate(double angle) {
    cairo_rotate(impl_->cr, angle);
}
void GraphicsContext::concatCTM(const AffineTransform& t) {
    cairo_matrix_t m = toCairo(t);
    cairo_matrix_t probe = m;
    if (cairo_matrix_invert(&probe) == CAIRO_STATUS_SUCCESS) {
        cairo_transform(impl_->cr, &m);
    }
}

AffineTransform GraphicsContext::ctm() const {
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr, &m);
    const double s = impl_->scale;
    return {m.xx / s, m.yx / s, m.xy / s, m.yy / s, m.x0 / s, m.y0 / s};
}

void GraphicsContext::beginPath() {
    cairo_new_path(impl_->cr);
}
void GraphicsContext::moveToPoint(double x, double y) {
    cairo_move_to(impl_->cr, x, y);
}
void GraphicsContext::addLineToPoint(double x, double y) {
    cairo_line_to(impl_->cr, x, y);
}
void GraphicsContext::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x,
                                      double y) {
    cairo_curve_to(impl_->cr, cp1x, cp1y, cp2x, cp2y, x, y);
}
void GraphicsContext::addQuadCurveToPoint(double cpx, double cpy, double x, double y) {
    double x0 = cpx, y0 = cpy;
    if (cairo_has_current_point(impl_->cr)) {
        cairo_get_current_point(impl_->cr, &x0, &y0);
    }
    cairo_curve_to(impl_->cr, x0 + 2.0 / 3 * (cpx - x0), y0 + 2.0 / 3 * (cpy - y0),
                   x + 2.0 / 3 * (cpx - x), y + 2.0 / 3 * (cpy - y), x, y);
}

void GraphicsContext::addArc(double x, double y, double radius, double start, double end,
                             bool clockwise) {
    if (clockwise) {
        cairo_arc(impl_->cr, x, y, radius, start, end);
    } else {
        cairo_arc_negative(impl_->cr, x, y, radius, start, end);
    }
}

void GraphicsContext::addArcToPoint(double x1, double y1, double x2, double y2, double radius) {
    double x0 = x1, y0 = y1;
    if (cairo_has_current_point(impl_->cr)) {
        cairo_get_current_point(impl_->cr, &x0, &y0);
    } else {
        cairo_move_to(impl_->cr, x1, y1);
        return;
    }
    const auto arc = detail::arcToPoint({x0, y0}, {x1, y1}, {x2, y2}, radius);
    cairo_line_to(impl_->cr, arc.start.x, arc.start.y);
    if (arc.radius > 0) {
        addArc(arc.center.x, arc.center.y, arc.radius, arc.startAngle, arc.endAngle, arc.clockwise);
    }
}

void GraphicsContext::addRect(const Rect& r) {
    const Rect s = r.standardized();
    cairo_rectangle(impl_->cr, s.x(), s.y(), s.width(), s.height());
}

void GraphicsContext::addRoundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    addPath(p);
}

void GraphicsContext::addEllipseInRect(const Rect& r) {
    Path p;
    p.addEllipseInRect(r);
    addPath(p);
}

void GraphicsContext::addPath(const Path& path) {
    path.replay(*this);
}
void GraphicsContext::closePath() {
    cairo_close_path(impl_->cr);
}
bool GraphicsContext::isPathEmpty() const {
    return !cairo_has_current_point(impl_->cr);
}

Point GraphicsContext::currentPoint() const {
    double x = 0, y = 0;
    if (cairo_has_current_point(impl_->cr)) {
        cairo_get_current_point(impl_->cr, &x, &y);
    }
    return {x, y};
}

Rect GraphicsContext::pathBoundingBox() const {
    double x1, y1, x2, y2;
    cairo_path_extents(impl_->cr, &x1, &y1, &x2, &y2);
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

void GraphicsContext::fillPath() {
    impl_->drawThroughState([&] {
        detail::setSource(impl_->cr, impl_->top().fill);
        cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(impl_->cr);
    });
    cairo_new_path(impl_->cr);
}

void GraphicsContext::eoFillPath() {
    impl_->drawThroughState([&] {
        detail::setSource(impl_->cr, impl_->top().fill);
        cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(impl_->cr);
        cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    });
    cairo_new_path(impl_->cr);
}

void GraphicsContext::strokePath() {
    impl_->drawThroughState([&] {
        detail::setSource(impl_->cr, impl_->top().stroke);
        cairo_stroke(impl_->cr);
    });
    cairo_new_path(impl_->cr);
}

void GraphicsContext::drawPath(PathDrawingMode mode) {
    cairo_t* cr = impl_->cr;
    impl_->drawThroughState([&] {
        const bool fill = mode != PathDrawingMode::Stroke;
        const bool stroke = mode == PathDrawingMode::Stroke ||
                            mode == PathDrawingMode::FillStroke ||
                            mode == PathDrawingMode::EOFillStroke;
        const bool eo = mode == PathDrawingMode::EOFill || mode == PathDrawingMode::EOFillStroke;
        if (fill) {
            detail::setSource(cr, impl_->top().fill);
            cairo_set_fill_rule(cr, eo ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill_preserve(cr);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        }
        if (stroke) {
            detail::setSource(cr, impl_->top().stroke);
            cairo_stroke_preserve(cr);
        }
    });
    cairo_new_path(cr);
}

void GraphicsContext::fillRect(const Rect& r) {
    beginPath();
    addRect(r);
    fillPath();
}

void GraphicsContext::strokeRect(const Rect& r) {
    beginPath();
    addRect(r);
    strokePath();
}

void GraphicsContext::strokeRectWithWidth(const Rect& r, double width) {
    cairo_save(impl_->cr);
    cairo_set_line_width(impl_->cr, width);
    strokeRect(r);
    cairo_restore(impl_->cr);
}

void GraphicsContext::clearRect(const Rect& r) {
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    addRect(r);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

void GraphicsContext::fillEllipseInRect(const Rect& r) {
    beginPath();
    addEllipseInRect(r);
    fillPath();
}

void GraphicsContext::strokeEllipseInRect(const Rect& r) {
    beginPath();
    addEllipseInRect(r);
    strokePath();
}

void GraphicsContext::strokeLineSegments(const std::vector<Point>& points) {
    beginPath();
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        moveToPoint(points[i].x, points[i].y);
        addLineToPoint(points[i + 1].x, points[i + 1].y);
    }
    strokePath();
}

static void addStops(cairo_pattern_t* p, const Gradient& g) {
    for (size_t i = 0; i < g.colors().size(); ++i) {
        const Color& c = g.colors()[i];
        cairo_pattern_add_color_stop_rgba(p, g.locations()[i], c.red(), c.green(), c.blue(),
                                          c.alpha());
    }
}

void GraphicsContext::drawLinearGradient(const Gradient& g, Point start, Point end,
                                         unsigned options) {
    if (g.colors().empty()) {
        return;
    }
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* p = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(p, g);
    const bool before = options & GradientDrawsBeforeStartLocation;
    const bool after = options & GradientDrawsAfterEndLocation;
    cairo_pattern_set_extend(p, (before || after) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    if (before != after) {
        // Only one side extends: clip away the other half-plane.
        double vx = end.x - start.x, vy = end.y - start.y;
        const double len = std::hypot(vx, vy);
        if (len > 0) {
            vx /= len;
            vy /= len;
            const double nx = -vy, ny = vx, big = 1e6;
            const Point edge = before ? end : start;
            const double dir = before ? -1 : 1;
            cairo_new_path(cr);
            cairo_move_to(cr, edge.x + nx * big, edge.y + ny * big);
            cairo_line_to(cr, edge.x - nx * big, edge.y - ny * big);
            cairo_line_to(cr, edge.x - nx * big + dir * vx * big,
                          edge.y - ny * big + dir * vy * big);
            cairo_line_to(cr, edge.x + nx * big + dir * vx * big,
                          edge.y + ny * big + dir * vy * big);
            cairo_close_path(cr);
            cairo_clip(cr);
        }
    }
    impl_->drawThroughState([&] {
        cairo_set_source(cr, p);
        cairo_paint(cr);
    });
    cairo_restore(cr);
    cairo_pattern_destroy(p);
}

void GraphicsContext::drawRadialGradient(const Gradient& g, Point startCenter, double startRadius,
                                         Point endCenter, double endRadius, unsigned options) {
    if (g.colors().empty()) {
        return;
    }
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* p = cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius,
                                                     endCenter.x, endCenter.y, endRadius);
    addStops(p, g);
    cairo_pattern_set_extend(p, options ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    impl_->drawThroughState([&] {
        cairo_set_source(cr, p);
        cairo_paint(cr);
    });
    cairo_pattern_destroy(p);
}

void GraphicsContext::clip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(impl_->cr);
}

void GraphicsContext::eoClip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(impl_->cr);
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

void GraphicsContext::clipToRect(const Rect& r) {
    cairo_new_path(impl_->cr);
    addRect(r);
    clip();
}

void GraphicsContext::clipToMask(const Rect& r, const Image& mask) {
    cairo_t* cr = impl_->cr;
    clipToRect(r);
    double x1, y1, x2, y2;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    const int mx = static_cast<int>(std::floor(x1));
    const int my = static_cast<int>(std::floor(y1));
    const int mw = static_cast<int>(std::ceil(x2)) - mx;
    const int mh = static_cast<int>(std::ceil(y2)) - my;
    if (mw <= 0 || mh <= 0) {
        return;
    }
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    {
        auto sub = detail::makeContext(a8, 1);
        cairo_t* m = static_cast<cairo_t*>(sub->cairoContext());
        cairo_matrix_t ctm;
        cairo_get_matrix(cr, &ctm);
        cairo_identity_matrix(m);
        cairo_translate(m, -mx, -my);
        cairo_transform(m, &ctm);
        // The image's alpha, drawn as the image itself would be.
        mask.drawInRect(*sub, r);
        State& st = impl_->top();
        if (st.mask) {
            cairo_t* mm = cairo_create(a8);
            cairo_set_operator(mm, CAIRO_OPERATOR_DEST_IN);
            cairo_set_source_surface(mm, st.mask.get(), st.maskX - mx, st.maskY - my);
            cairo_paint(mm);
            cairo_destroy(mm);
        }
    }
    cairo_surface_flush(a8);
    State& st = impl_->top();
    st.mask = holdSurface(a8);
    st.maskX = mx;
    st.maskY = my;
}

Rect GraphicsContext::clipBoundingBox() const {
    double x1, y1, x2, y2;
    cairo_clip_extents(impl_->cr, &x1, &y1, &x2, &y2);
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

void GraphicsContext::setFillColor(const Color& c) {
    impl_->top().fill = c;
}
void GraphicsContext::setStrokeColor(const Color& c) {
    impl_->top().stroke = c;
}
Color GraphicsContext::fillColor() const {
    return impl_->states.back().fill;
}
Color GraphicsContext::strokeColor() const {
    return impl_->states.back().stroke;
}
void GraphicsContext::setLineWidth(double w) {
    cairo_set_line_width(impl_->cr, std::max(0.0, w));
}
double GraphicsContext::lineWidth() const {
    return cairo_get_line_width(impl_->cr);
}

void GraphicsContext::setLineCap(LineCap cap) {
    cairo_set_line_cap(impl_->cr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                  : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
}

void GraphicsContext::setLineJoin(LineJoin join) {
    cairo_set_line_join(impl_->cr, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                   : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
}

void GraphicsContext::setMiterLimit(double limit) {
    cairo_set_miter_limit(impl_->cr, limit);
}

void GraphicsContext::setLineDash(double phase, const std::vector<double>& lengths) {
    cairo_set_dash(impl_->cr, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void GraphicsContext::setAlpha(double alpha) {
    impl_->top().alpha = std::clamp(alpha, 0.0, 1.0);
}
double GraphicsContext::alpha() const {
    return impl_->states.back().alpha;
}
void GraphicsContext::setBlendMode(BlendMode mode) {
    cairo_set_operator(impl_->cr, detail::cairoOperator(mode));
}

void GraphicsContext::setShouldAntialias(bool on) {
    cairo_set_antialias(impl_->cr, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void GraphicsContext::setShadow(Size offset, double blur) {
    setShadowWithColor(offset, blur, Color::colorWithWhite(0, 1.0 / 3));
}

void GraphicsContext::setShadowWithColor(Size offset, double blur, const Color& color) {
    State& s = impl_->top();
    s.shadowOffset = offset;
    s.shadowBlur = std::max(0.0, blur);
    s.shadowColor = color;
}

void GraphicsContext::clearShadow() {
    setShadowWithColor({}, 0, Color::clearColor());
}

void GraphicsContext::beginTransparencyLayer() {
    impl_->layers.push_back(impl_->top());
    cairo_push_group(impl_->cr);
    cairo_set_operator(impl_->cr, CAIRO_OPERATOR_OVER);
    State inner = impl_->top();
    inner.alpha = 1;
    inner.shadowColor = Color::clearColor();
    inner.mask.reset();
    impl_->states.push_back(inner);
}

void GraphicsContext::endTransparencyLayer() {
    if (impl_->layers.empty()) {
        return;
    }
    impl_->states.pop_back();
    cairo_pattern_t* layer = cairo_pop_group(impl_->cr);
    impl_->layers.pop_back();
    const State& st = impl_->top();
    if (!hasShadow(st) && !st.mask) {
        // The layer itself at the alpha: no window-sized group around it.
        cairo_set_source(impl_->cr, layer);
        cairo_paint_with_alpha(impl_->cr, st.alpha);
    } else {
        impl_->drawThroughState([&] {
            cairo_set_source(impl_->cr, layer);
            cairo_paint(impl_->cr);
        });
    }
    cairo_pattern_destroy(layer);
}

void* GraphicsContext::cairoContext() const {
    return impl_->cr;
}
void GraphicsContext::drawThroughState(const std::function<void()>& draw) {
    impl_->drawThroughState(draw);
}
void GraphicsContext::applyFillSource() {
    detail::setSource(impl_->cr, impl_->top().fill);
}

}  // namespace gfx
