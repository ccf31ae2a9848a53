/*
 * Two-dimensional vector arithmetic on doubles, with the compound operators built on the simple
 * ones.
 */
#include <zvmath/Vec2D.h>

#include <cmath>

namespace zv {

Vec2D::Vec2D(double x, double y) : x(x), y(y) {}

// Unit vector at an angle in radians from the x axis.
Vec2D::Vec2D(double angle) : x(std::cos(angle)), y(std::sin(angle)) {}

bool Vec2D::operator==(const Vec2D& other) const
{
    // Exact comparison without tolerance; a NaN component makes a vector unequal even to itself.
    return x == other.x && y == other.y;
}

bool Vec2D::operator!=(const Vec2D& other) const
{
    return !(*this == other);
}

Vec2D Vec2D::operator+(Vec2D other) const
{
    return {x + other.x, y + other.y};
}

Vec2D Vec2D::operator-(Vec2D other) const
{
    return {x - other.x, y - other.y};
}

Vec2D Vec2D::operator*(double s) const
{
    return {s * x, s * y};
}

Vec2D Vec2D::operator/(double s) const
{
    // Dividing by zero gives infinities or NaN and does not throw.
    return {x / s, y / s};
}

double Vec2D::operator*(Vec2D other) const
{
    return y * other.y + x * other.x;
}

Vec2D Vec2D::operator+=(Vec2D other)
{
    *this = *this + other;
    return *this;
}

Vec2D Vec2D::operator-=(Vec2D other)
{
    *this = *this - other;
    return *this;
}

Vec2D Vec2D::operator*=(double s)
{
    *this = *this * s;
    return *this;
}

Vec2D Vec2D::operator/=(double s)
{
    *this = *this / s;
    return *this;
}

double Vec2D::squaredNorm() const
{
    return x * x + y * y;
}

double Vec2D::norm() const
{
    return std::sqrt(squaredNorm());
}

Vec2D Vec2D::orth() const
{
    // Quarter turn that keeps the length: (1, 0) becomes (0, -1), the same as rotated(-pi/2) up to
    // rounding.
    return {y, -x};
}

Vec2D Vec2D::rotated(double angle) const
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Turns from x towards y: (1, 0) by pi/2 gives about (0, 1).
    return {x * c - y * s, x * s + y * c};
}

} // namespace zv
