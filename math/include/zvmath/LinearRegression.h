#pragma once

// The least-squares straight line through a set of points, y = intercept + slope * x.

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zv::math {

/// Logs the message at error level on "Math" and throws zv::RuntimeError carrying it.
[[noreturn]] void refuseLinearFit(const char* source, int line, const std::string& message);

/// {intercept, slope} of the least-squares line through the (x, y) points. Fewer than two points
/// throw zv::RuntimeError "Not enough points to fit: <n>"; points whose x spread is below 1e-6
/// (a vertical line) throw "Cannot fit a vertical line (infinite slope)". Both are logged.
inline std::pair<double, double> linearRegression(const std::vector<std::pair<double, double>>& points)
{
    const std::size_t n = points.size();
    if (n < 2)
        refuseLinearFit(__FILE__, __LINE__, "Not enough points to fit: " + std::to_string(n));
    double sumX = 0.0;
    double sumY = 0.0;
    double sumXY = 0.0;
    double sumXX = 0.0;
    for (const auto& [x, y] : points) {
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
    }
    const double count = static_cast<double>(n);
    const double sxx = sumXX - (sumX / count) * sumX;
    if (std::abs(sxx) < 1e-6)
        refuseLinearFit(__FILE__, __LINE__, "Cannot fit a vertical line (infinite slope)");
    const double slope = (sumXY - (sumY / count) * sumX) / sxx;
    const double intercept = sumY / count - (sumX / count) * slope;
    return {intercept, slope};
}

} // namespace zv::math
