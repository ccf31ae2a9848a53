#pragma once

// The two-dimensional thin-plate spline of the focus maps: the kernel r^2 log r plus an affine
// part, through the control values exactly, solved once when the data is set.

#include <Eigen/Dense>

#include <vector>

namespace zv {

class ThinPlateSpline2D
{
public:
    ThinPlateSpline2D() = default;

    /// Control points (x[i], y[i]) with values z[i]. At least two distinct points, lists of one
    /// length: otherwise zv::InvalidArgument (logged) and the spline keeps its previous data.
    void setData(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z);

    /// Inside the rectangle spanned by the control coordinates (edges included).
    bool covers(double x, double y) const;
    /// The spline's value; 0 outside that rectangle and before any data.
    double operator()(double x, double y) const;

private:
    Eigen::MatrixX2d m_points;
    Eigen::VectorXd m_weights; // one per control point, then the affine part (1, x, y)
    double m_minX = 0.0;
    double m_maxX = -1.0;
    double m_minY = 0.0;
    double m_maxY = -1.0;
};

} // namespace zv
