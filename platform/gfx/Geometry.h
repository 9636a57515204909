#pragma once
// Geometry in points: points, sizes, rectangles, edge insets and affine
// transforms. The y axis grows downwards, as on the phone's screen; a
// rectangle's origin is its top-left corner.

#include <string>

namespace gfx {

// Point, Size and EdgeInsets have constructors of their members in order,
// so that both `Point{x, y}` and `Point(x, y)` read the same with every
// compiler (a parenthesised list does not build an aggregate before clang 16).
struct Point {
    double x = 0;
    double y = 0;

    constexpr Point() = default;
    constexpr Point(double px, double py) : x(px), y(py) {}

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}

    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    constexpr EdgeInsets() = default;
    constexpr EdgeInsets(double t, double l, double b, double r)
        : top(t), left(l), bottom(b), right(r) {}

    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // Edges and centre of the standardised rectangle (negative sizes flipped).
    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    Point center() const { return {midX(), midY()}; }

    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The same rectangle with a non-negative width and height.
    Rect standardized() const;
    // Smallest rectangle of whole numbers that contains this one.
    Rect integral() const;
    // Points on the left or top edge are inside, on the right or bottom edge outside.
    bool contains(Point p) const;
    bool contains(const Rect& r) const;
    bool intersects(const Rect& r) const;
    // The common part; an empty rectangle at the zero point when there is none.
    Rect intersection(const Rect& r) const;
    Rect unionWith(const Rect& r) const;
    Rect insetBy(double dx, double dy) const;
    Rect insetBy(const EdgeInsets& insets) const;
    Rect offsetBy(double dx, double dy) const;

    bool operator==(const Rect&) const = default;
};

// An affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty);
    static AffineTransform makeScale(double sx, double sy);
    // Rotation by `angle` radians; positive angles turn clockwise on screen.
    static AffineTransform makeRotation(double angle);

    bool isIdentity() const;
    // `this` first, then `t`.
    AffineTransform concat(const AffineTransform& t) const;
    AffineTransform translate(double dx, double dy) const;
    AffineTransform scale(double sx, double sy) const;
    AffineTransform rotate(double angle) const;
    // The inverse; the transform itself when it cannot be inverted.
    AffineTransform inverted() const;
    Point apply(Point p) const;
    Size apply(Size s) const;
    // The bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;

    bool operator==(const AffineTransform&) const = default;
};

// "{x, y}", "{w, h}" and "{{x, y}, {w, h}}", as the platform writes them.
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace gfx
