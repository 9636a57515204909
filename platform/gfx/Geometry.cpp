#include "platform/gfx/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gfx {

double Rect::minX() const {
    return size.width < 0 ? origin.x + size.width : origin.x;
}
double Rect::minY() const {
    return size.height < 0 ? origin.y + size.height : origin.y;
}
double Rect::maxX() const {
    return size.width < 0 ? origin.x : origin.x + size.width;
}
double Rect::maxY() const {
    return size.height < 0 ? origin.y : origin.y + size.height;
}

Rect Rect::standardized() const {
    return Rect(minX(), minY(), std::fabs(size.width), std::fabs(size.height));
}

Rect Rect::integral() const {
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    const double x1 = std::ceil(maxX());
    const double y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const {
    return !isEmpty() && !r.isEmpty() && r.minX() < maxX() && r.maxX() > minX() &&
           r.minY() < maxY() && r.maxY() > minY();
}

Rect Rect::intersection(const Rect& r) const {
    const double x0 = std::max(minX(), r.minX());
    const double y0 = std::max(minY(), r.minY());
    const double x1 = std::min(maxX(), r.maxX());
    const double y1 = std::min(maxY(), r.maxY());
    if (x1 <= x0 || y1 <= y0) {
        return Rect();
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::unionWith(const Rect& r) const {
    if (isEmpty()) {
        return r.standardized();
    }
    if (r.isEmpty()) {
        return standardized();
    }
    const double x0 = std::min(minX(), r.minX());
    const double y0 = std::min(minY(), r.minY());
    const double x1 = std::max(maxX(), r.maxX());
    const double y1 = std::max(maxY(), r.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
    Rect s = standardized();
    return Rect(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
}

Rect Rect::insetBy(const EdgeInsets& in) const {
    Rect s = standardized();
    return Rect(s.origin.x + in.left, s.origin.y + in.top, s.size.width - in.left - in.right,
                s.size.height - in.top - in.bottom);
}

Rect Rect::offsetBy(double dx, double dy) const {
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

AffineTransform AffineTransform::makeTranslation(double tx, double ty) {
    return {1, 0, 0, 1, tx, ty};
}
AffineTransform AffineTransform::makeScale(double sx, double sy) {
    return {sx, 0, 0, sy, 0, 0};
}
AffineTransform AffineTransform::makeRotation(double angle) {
    // Quarter turns come out exact (no 1e-17 left over from the cosine).
    auto snap = [](double v) {
        return std::fabs(v) < 1e-12       ? 0.0
               : std::fabs(v - 1) < 1e-12 ? 1.0
               : std::fabs(v + 1) < 1e-12 ? -1.0
                                          : v;
    };
    const double c = snap(std::cos(angle));
    const double s = snap(std::sin(angle));
    return {c, s, -s, c, 0, 0};
}

bool AffineTransform::isIdentity() const {
    return *this == AffineTransform();
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::translate(double dx, double dy) const {
    return makeTranslation(dx, dy).concat(*this);
}
AffineTransform AffineTransform::scale(double sx, double sy) const {
    return makeScale(sx, sy).concat(*this);
}
AffineTransform AffineTransform::rotate(double angle) const {
    return makeRotation(angle).concat(*this);
}

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    if (det == 0) {
        return *this;
    }
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Point AffineTransform::apply(Point p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}
Size AffineTransform::apply(Size s) const {
    return {a * s.width + c * s.height, b * s.width + d * s.height};
}

Rect AffineTransform::apply(const Rect& r) const {
    const Rect s = r.standardized();
    const Point p[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                        apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

static std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v == 0 ? 0.0 : v);
    return buf;
}

// "{a, b}", appended in turn: GCC 12 takes a literal put before a
// temporary string for an unbounded copy (-Wstringop-overflow).
static std::string pair(const std::string& a, const std::string& b) {
    std::string text("{");
    text.append(a).append(", ").append(b).append("}");
    return text;
}

std::string toString(Point p) {
    return pair(num(p.x), num(p.y));
}
std::string toString(Size s) {
    return pair(num(s.width), num(s.height));
}
std::string toString(const Rect& r) {
    return pair(toString(r.origin), toString(r.size));
}

}  // namespace gfx
