/*
 * Evaluates low-order Zernike polynomials at a point, chosen by an enumeration value.
 * zernikeAberration looks up the (n, m) pair and converts x and y to polar coordinates,
 * zernikePolar applies the angular factor, and zernikeRadial supplies the radial part. Unsupported
 * input is logged and thrown as std::logic_error.
 */
#include "algochain/proc/polynomial_fit/Zernike.h"

#include <logging/CLogger.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace zv {
namespace {

[[noreturn]] void fail(const std::string& message)
{
    cLogger::LogError(message);
    throw std::logic_error(message);
}

/// (n, m) of every aberration, in the order of the enumeration.
constexpr std::array<std::pair<int, int>, 11> ABERRATION_INDICES{{
    {0, 0},
    {1, 1},
    {1, -1},
    {2, 0},
    {2, 2},
    {2, -2},
    {3, 1},
    {3, -1},
    {3, 3},
    {3, -3},
    {4, 0},
}};

} // namespace

double zernikeRadial(double rho, int n, int m)
{
    if (n < 0 || m < 0 || m > n || (n - m) % 2 != 0)
        fail("Invalid zernike indices");
    switch (n) {
    case 0:
        return 1.0;
    case 1:
        return rho;
    case 2:
        return m == 0 ? (rho + rho) * rho - 1.0 : rho * rho;
    case 3:
        return m == 1 ? 3.0 * std::pow(rho, 3) - 2.0 * rho : std::pow(rho, 3);
    case 4:
        // Indices (4, 2) and (4, 4) pass the check above but have no formula here, so they reach
        // the final failure.
        if (m == 0)
            return 6.0 * std::pow(rho, 4) - 6.0 * std::pow(rho, 2) + 1.0;
        break;
    default:
        break;
    }
    fail("Zernike polynomials greater than (4,0) are not implemented");
}

double zernikePolar(double rho, double theta, int n, int m)
{
    const double radial = zernikeRadial(rho, n, m < 0 ? -m : m);
    // The negative m stays inside the sine and flips its sign: (1, -1) yields -rho * sin(theta),
    // which is -y.
    return m >= 0 ? radial * std::cos(m * theta) : radial * std::sin(m * theta);
}

double zernikeAberration(double x, double y, Aberration a)
{
    const int index = static_cast<int>(a);
    // The table is indexed by the enumeration's numeric value, so its order must match the
    // enumerators.
    if (index < 0 || index >= static_cast<int>(ABERRATION_INDICES.size()))
        fail("undefined aberration");
    const auto [n, m] = ABERRATION_INDICES[static_cast<std::size_t>(index)];
    return zernikePolar(std::sqrt(x * x + y * y), std::atan2(y, x), n, m);
}

} // namespace zv
