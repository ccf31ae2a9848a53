#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Lookup table from one abscissa to a pair of values, linear between its points and
// clamped to the end points outside them. The stored values are raw: `value` returns
// the signed square roots of the interpolated raw values, `rawValues` the raw values.
// Used by one thread at a time; concurrent `value` calls on an unchanged table are safe.
class Interpolate2D
{
public:
    explicit Interpolate2D(int mid);

    void addPoint(double x, double first, double second);
    // "a,b": two numbers split at the first comma. An empty text or one without a comma
    // adds nothing; a part that is not a number throws std::invalid_argument
    // ("invalid stod argument"), one out of double's range std::out_of_range
    // ("stod argument out of range"), and nothing is added.
    void addPoint(double x, const std::string& text);
    void sortPoints();

    // std::out_of_range ("invalid vector subscript") on an empty table.
    std::pair<double, double> value(double x) const;
    // Abscissa, first and second raw value of the point at `index` in sorted order;
    // std::out_of_range ("invalid vector subscript") beyond the last point.
    std::tuple<double, double, double> rawValues(std::uint64_t index) const;

    std::uint64_t size() const;
    // Smallest and largest abscissa truncated toward zero; 0 for an empty table.
    int minX() const;
    int maxX() const;
    int mid() const;
    const std::vector<double>& pointsOrdinate() const;

private:
    int m_mid;
    std::vector<double> m_x;
    std::vector<double> m_first;
    std::vector<double> m_second;
};
