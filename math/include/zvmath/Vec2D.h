#pragma once

namespace zv {

// Two-dimensional double vector of stage geometry. Compound assignments return the new
// value as a copy.
struct Vec2D
{
    double x = 0;
    double y = 0;

    Vec2D() = default;
    Vec2D(double x, double y);
    // Unit vector at angle a (radians): (cos a, sin a).
    explicit Vec2D(double angle);

    bool operator==(const Vec2D& other) const;
    bool operator!=(const Vec2D& other) const;

    Vec2D operator+(Vec2D other) const;
    Vec2D operator-(Vec2D other) const;
    Vec2D operator*(double s) const;
    Vec2D operator/(double s) const;
    // Dot product.
    double operator*(Vec2D other) const;

    Vec2D operator+=(Vec2D other);
    Vec2D operator-=(Vec2D other);
    Vec2D operator*=(double s);
    Vec2D operator/=(double s);

    double squaredNorm() const;
    double norm() const;
    // Turned by -90 degrees: (y, -x).
    Vec2D orth() const;
    // Turned counter-clockwise by a (radians).
    Vec2D rotated(double angle) const;
};

} // namespace zv
