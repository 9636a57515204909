#pragma once
// A line segment as a record: the two points it joins.

class LKSeparator {
  public:
    struct Point {
        float x = 0;
        float y = 0;
        bool operator==(const Point&) const = default;
    };

    LKSeparator() = default;
    LKSeparator(Point from, Point to) : from_(from), to_(to) {}

    Point from() const { return from_; }
    void setFrom(Point from) { from_ = from; }
    Point to() const { return to_; }
    void setTo(Point to) { to_ = to; }

  private:
    Point from_;
    Point to_;
};
