#include "interpolation/ThinPlateSpline2D.h"

#include "acquisition/acquisition_utils.h"

#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace zv {

namespace {

double kernel(double dx, double dy)
{
    const double r2 = dx * dx + dy * dy;
    // r^2 log r = r^2 log(r^2) / 2, which tends to 0 at the centre.
    return r2 > 0.0 ? 0.5 * r2 * std::log(r2) : 0.0;
}

} // namespace

void ThinPlateSpline2D::setData(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z)
{
    if (x.size() != y.size() || x.size() != z.size()) {
        acquisition::logAndThrow<InvalidArgument>(
            ZV_HERE,
            fmt::format("Thin plate spline data of different lengths: {}, {}, {}", x.size(), y.size(), z.size()));
    }
    const auto n = static_cast<Eigen::Index>(x.size());
    if (n < 2) {
        acquisition::logAndThrow<InvalidArgument>(ZV_HERE,
                                                  "Not enough points for the thin plate spline: " + std::to_string(n));
    }
    std::set<std::pair<double, double>> distinct;
    for (Eigen::Index i = 0; i < n; ++i)
        distinct.emplace(x[static_cast<size_t>(i)], y[static_cast<size_t>(i)]);
    if (static_cast<Eigen::Index>(distinct.size()) != n) {
        acquisition::logAndThrow<InvalidArgument>(ZV_HERE, "Thin plate spline control points repeat a point");
    }

    // [K P; P^T 0] [w; a] = [z; 0]: the kernel weights sum to zero against the affine part. The
    // system is singular only in the affine part of collinear points, where it stays consistent:
    // the full-pivoting LU then gives one of the splines through the points.
    Eigen::MatrixXd system = Eigen::MatrixXd::Zero(n + 3, n + 3);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n + 3);
    Eigen::MatrixX2d points(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto si = static_cast<size_t>(i);
        points(i, 0) = x[si];
        points(i, 1) = y[si];
        rhs(i) = z[si];
        for (Eigen::Index j = 0; j < i; ++j) {
            const double k = kernel(x[si] - x[static_cast<size_t>(j)], y[si] - y[static_cast<size_t>(j)]);
            system(i, j) = k;
            system(j, i) = k;
        }
        system(i, n) = 1.0;
        system(i, n + 1) = x[si];
        system(i, n + 2) = y[si];
        system(n, i) = 1.0;
        system(n + 1, i) = x[si];
        system(n + 2, i) = y[si];
    }

    m_weights = system.fullPivLu().solve(rhs);
    m_points = std::move(points);
    m_minX = *std::min_element(x.begin(), x.end());
    m_maxX = *std::max_element(x.begin(), x.end());
    m_minY = *std::min_element(y.begin(), y.end());
    m_maxY = *std::max_element(y.begin(), y.end());
}

bool ThinPlateSpline2D::covers(double x, double y) const
{
    return x >= m_minX && x <= m_maxX && y >= m_minY && y <= m_maxY;
}

double ThinPlateSpline2D::operator()(double x, double y) const
{
    if (!covers(x, y))
        return 0.0;
    const Eigen::Index n = m_points.rows();
    double value = m_weights(n) + m_weights(n + 1) * x + m_weights(n + 2) * y;
    for (Eigen::Index i = 0; i < n; ++i)
        value += m_weights(i) * kernel(x - m_points(i, 0), y - m_points(i, 1));
    return value;
}

} // namespace zv
