/*
 * Keeps a table of points in three parallel vectors, ordered by abscissa, and interpolates between
 * neighbours. Each insertion sorts again, so lookups and the minimum and maximum can rely on the
 * order. Interpolation works on the raw values; the signed root is taken last.
 */
#include <zvmath/Interpolate2D.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

// An abscissa this little above a point still counts as reaching it.
constexpr double TOLERANCE = 1e-10;

double signedSqrt(double v)
{
    if (v == 0.0) {
        return 0.0;
    }
    // The sign survives the root: -9 becomes -3.
    return std::copysign(std::sqrt(std::fabs(v)), v);
}

double toDouble(const std::string& text)
{
    // The messages are the table's own, whatever the standard library says.
    try {
        return std::stod(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stod argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stod argument out of range");
    }
}

[[noreturn]] void throwSubscript()
{
    throw std::out_of_range("invalid vector subscript");
}

} // namespace

Interpolate2D::Interpolate2D(int mid) : m_mid(mid) {}

void Interpolate2D::addPoint(double x, double first, double second)
{
    m_x.push_back(x);
    m_first.push_back(first);
    m_second.push_back(second);
    sortPoints();
}

void Interpolate2D::addPoint(double x, const std::string& text)
{
    const auto comma = text.find(',');
    if (text.empty() || comma == std::string::npos) {
        return;
    }
    // Both parts are parsed before anything is stored, so a throw leaves the table unchanged. stod
    // ignores trailing text: "1,2,3" stores 1 and 2.
    const double first = toDouble(text.substr(0, comma));
    const double second = toDouble(text.substr(comma + 1));
    addPoint(x, first, second);
}

void Interpolate2D::sortPoints()
{
    std::vector<std::size_t> order(m_x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices rather than values lets one order be applied to all three vectors, which
    // keeps each point together. Points with equal abscissas end up in no particular order.
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return m_x[a] < m_x[b]; });
    auto permute = [&order](std::vector<double>& v) {
        std::vector<double> sorted(v.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            sorted[i] = v[order[i]];
        }
        v = std::move(sorted);
    };
    permute(m_x);
    permute(m_first);
    permute(m_second);
}

std::pair<double, double> Interpolate2D::value(double x) const
{
    if (m_x.empty()) {
        throwSubscript();
    }
    // Finds the first point at or above x, within the tolerance. The first point or none at all
    // means x is at or beyond an end, and that end's values are used.
    const auto it = std::find_if(m_x.begin(), m_x.end(), [x](double xp) { return xp - x >= -TOLERANCE; });
    double a = 0;
    double b = 0;
    if (it == m_x.begin()) {
        a = m_first.front();
        b = m_second.front();
    } else if (it == m_x.end()) {
        a = m_first.back();
        b = m_second.back();
    } else {
        const auto p = static_cast<std::size_t>(it - m_x.begin());
        // Point p - 1 failed the search test and p passed it, so their abscissas differ and the
        // divisor is not zero, even with repeated points. Between (0; 0, 0) and (10; 16, -100), x
        // = 2.5 gives t = 0.25, raw values 4 and -25, and the result 2 and -5.
        const double t = (x - m_x[p - 1]) / (m_x[p] - m_x[p - 1]);
        a = (1 - t) * m_first[p - 1] + t * m_first[p];
        b = (1 - t) * m_second[p - 1] + t * m_second[p];
    }
    return {signedSqrt(a), signedSqrt(b)};
}

std::tuple<double, double, double> Interpolate2D::rawValues(std::uint64_t index) const
{
    if (index >= m_x.size()) {
        throwSubscript();
    }
    return {m_x[index], m_first[index], m_second[index]};
}

std::uint64_t Interpolate2D::size() const
{
    return m_x.size();
}

int Interpolate2D::minX() const
{
    return m_x.empty() ? 0 : static_cast<int>(m_x.front());
}

int Interpolate2D::maxX() const
{
    return m_x.empty() ? 0 : static_cast<int>(m_x.back());
}

int Interpolate2D::mid() const
{
    return m_mid;
}

const std::vector<double>& Interpolate2D::pointsOrdinate() const
{
    return m_x;
}
