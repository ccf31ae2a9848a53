#include <zvmath/Interpolate2D.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

constexpr double TOLERANCE = 1e-10;

double signedSqrt(double v)
{
    if (v == 0.0) {
        return 0.0;
    }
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

Interpolate2D::Interpolate2D(int mid)
    : mid_(mid)
{
}

void Interpolate2D::addPoint(double x, double first, double second)
{
    x_.push_back(x);
    first_.push_back(first);
    second_.push_back(second);
    sortPoints();
}

void Interpolate2D::addPoint(double x, const std::string& text)
{
    const auto comma = text.find(',');
    if (text.empty() || comma == std::string::npos) {
        return;
    }
    const double first = toDouble(text.substr(0, comma));
    const double second = toDouble(text.substr(comma + 1));
    addPoint(x, first, second);
}

void Interpolate2D::sortPoints()
{
    std::vector<std::size_t> order(x_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return x_[a] < x_[b]; });
    auto permute = [&order](std::vector<double>& v) {
        std::vector<double> sorted(v.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            sorted[i] = v[order[i]];
        }
        v = std::move(sorted);
    };
    permute(x_);
    permute(first_);
    permute(second_);
}

std::pair<double, double> Interpolate2D::value(double x) const
{
    if (x_.empty()) {
        throwSubscript();
    }
    const auto it = std::find_if(x_.begin(), x_.end(), [x](double xp) { return xp - x >= -TOLERANCE; });
    double a = 0;
    double b = 0;
    if (it == x_.begin()) {
        a = first_.front();
        b = second_.front();
    } else if (it == x_.end()) {
        a = first_.back();
        b = second_.back();
    } else {
        const auto p = static_cast<std::size_t>(it - x_.begin());
        const double t = (x - x_[p - 1]) / (x_[p] - x_[p - 1]);
        a = (1 - t) * first_[p - 1] + t * first_[p];
        b = (1 - t) * second_[p - 1] + t * second_[p];
    }
    return {signedSqrt(a), signedSqrt(b)};
}

std::tuple<double, double, double> Interpolate2D::rawValues(std::uint64_t index) const
{
    if (index >= x_.size()) {
        throwSubscript();
    }
    return {x_[index], first_[index], second_[index]};
}

std::uint64_t Interpolate2D::size() const
{
    return x_.size();
}

int Interpolate2D::minX() const
{
    return x_.empty() ? 0 : static_cast<int>(x_.front());
}

int Interpolate2D::maxX() const
{
    return x_.empty() ? 0 : static_cast<int>(x_.back());
}

int Interpolate2D::mid() const
{
    return mid_;
}

const std::vector<double>& Interpolate2D::pointsOrdinate() const
{
    return x_;
}
