#pragma once

// The smallest circle around a set of points in the plane (Chrystal's algorithm on the convex
// hull). The beam centring uses it to find the band-pass centre from measured spot positions.

#include <vector>

namespace zv {

/// Centre (cx, cy) and radius of the smallest circle enclosing the points (x[i], y[i]). No points
/// give (0, 0) and 0; coincident points give that point and 0. When x and y differ in length only
/// the first min(x.size(), y.size()) points are used. Throws nothing.
void chrystal(const std::vector<double>& x, const std::vector<double>& y, double& cx, double& cy, double& radius);

} // namespace zv
