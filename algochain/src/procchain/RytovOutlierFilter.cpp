/*
 * Decides which fields of a series to keep by comparing each one's quality figures with the rest
 * of the series. selectRytovFields gathers the figures, takes medians and median absolute
 * deviations (MAD), and keeps a field that passes four outlier tests and a limit on its carrier.
 * Residues and discontinuity length are held against one median for the series, fringe quality and
 * carrier distance against a running median from circularMedianFilter.
 */
#include "algochain/procchain/RytovOutlierFilter.h"

#include <fmt/format.h>
#include <logging/Logger.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zv::algochain {

namespace {

// Takes its values by copy because nth_element reorders them. For {4, 1, 3, 2} half is 2, the
// upper middle value is 3 and the lower one 2, so the result is 2.5.
template <class T>
double medianOf(std::vector<T> values)
{
    if (values.empty())
        throw std::logic_error("median of empty list is undefined.");
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = static_cast<double>(values[half]);
    if (values.size() % 2 == 1)
        return upper;
    // The lower middle value is the largest of the part nth_element left below it.
    const double lower =
        static_cast<double>(*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half)));
    return (lower + upper) / 2.0;
}

// Takes one centre per value, so the same code serves a fixed median, repeated n times, and a
// running one.
template <class T>
std::vector<double> absoluteDeviations(const std::vector<T>& values, const std::vector<double>& centres)
{
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = std::fabs(static_cast<double>(values[i]) - centres[i]);
    return out;
}

/// Each item as the stream prints it (six significant digits for doubles), each followed by ", ".
template <class T>
std::string listText(const std::vector<T>& values)
{
    std::ostringstream out;
    for (const T& v : values)
        out << v << ", ";
    return out.str();
}

} // namespace

double median(const std::vector<double>& values)
{
    return medianOf(values);
}

double median(const std::vector<int>& values)
{
    return medianOf(values);
}

std::vector<double> circularMedianFilter(const std::vector<double>& values, int window)
{
    const auto n = static_cast<long long>(values.size());
    std::vector<double> out(values.size());
    std::vector<double> part(static_cast<std::size_t>(std::max(window, 0)));
    // An odd window is centred on i: 5 covers i - 2 to i + 2. An even one reaches one further
    // ahead: 4 covers i - 1 to i + 2.
    const long long before = (window - 1) / 2;
    for (long long i = 0; i < n; ++i) {
        for (int j = 0; j < window; ++j) {
            // The series is treated as a ring. % keeps the sign of a negative position, hence the
            // second step: with n = 10, position -2 becomes 8.
            const long long p = ((i - before + j) % n + n) % n;
            part[static_cast<std::size_t>(j)] = values[static_cast<std::size_t>(p)];
        }
        // A window below 1 leaves part empty, and medianOf throws.
        out[static_cast<std::size_t>(i)] = medianOf(part);
    }
    return out;
}

std::vector<bool> selectRytovFields(const std::list<framedata::RytovField>& fields, double pixelSize,
                                    const RytovOutlierFilterSettings& settings)
{
    std::vector<double> q;
    std::vector<int> r;
    std::vector<int> c;
    std::vector<double> x;
    std::vector<double> y;
    for (const auto& field : fields) {
        const auto& a = field.annotations();
        q.push_back(a.fringeQuality().value());
        r.push_back(a.residues().value());
        c.push_back(a.discontinuityLength().value());
        x.push_back(a.carrierWaveX().value());
        y.push_back(a.carrierWaveY().value());
    }
    const std::size_t n = q.size();
    const double F = settings.madMultiplicator;

    // Throws for an empty list of fields, so the divisions by n further down never see 0.
    const double R = median(r);
    const double Rmad = median(absoluteDeviations(r, std::vector<double>(n, R)));
    const double C = median(c);
    const double Cmad = median(absoluteDeviations(c, std::vector<double>(n, C)));
    const std::vector<double> Q = circularMedianFilter(q, settings.window);
    const double Qmad = median(absoluteDeviations(q, Q));

    double sumX = 0.0;
    double sumY = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sumX += x[i];
        sumY += y[i];
    }
    const double meanX = sumX / static_cast<double>(n);
    const double meanY = sumY / static_cast<double>(n);
    std::vector<double> d(n);
    // The distance of each carrier from the mean carrier; a drift shared by neighbouring fields
    // also shows in D and is not held against them.
    for (std::size_t i = 0; i < n; ++i)
        d[i] = std::sqrt((meanX - x[i]) * (meanX - x[i]) + (meanY - y[i]) * (meanY - y[i]));
    const std::vector<double> D = circularMedianFilter(d, settings.window);
    const double Dmad = median(absoluteDeviations(d, D));

    const double twoPi = 6.283185307179586;
    const double km = twoPi * settings.mediumIndex / settings.wavelength;
    std::vector<bool> selected(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Every comparison fails on NaN, which drops the field.
        const bool carrier = std::fabs(d[i] - D[i]) <= std::max(F * Dmad, settings.carrierMinimumDeviation);
        // Only high values fail here and in the next test. With R = 10, Rmad = 2, F = 3 and a
        // minimum deviation of 4 the limit is 16; with Rmad = 0 it is 14, so a nearly constant
        // series does not lose fields over tiny differences.
        const bool residues = r[i] <= R + std::max(F * Rmad, settings.resMinimumDeviation);
        const bool discontinuity = c[i] <= C + std::max(F * Cmad, settings.discMinimumDeviation);
        // One-sided the other way: only a quality too far below its running median fails.
        const bool fringes = q[i] - Q[i] >= -std::max(F * Qmad, settings.fqMinimumDeviation);
        bool keep = carrier && residues && discontinuity && fringes;
        if (keep) {
            // twoPi is on both sides, so the test compares mediumIndex / wavelength with the
            // carrier's length / (pixelSize * rytovHeight), and both lengths need the same unit.
            // With 1.34 / 0.5 = 2.68, a pixel size of 0.1 and a height of 200, the carrier (30,
            // 40) gives 2.5 and stays, while (36, 48) gives 3 and is dropped.
            const double ki = std::sqrt(x[i] * x[i] + y[i] * y[i]) * twoPi / (pixelSize * settings.rytovHeight);
            keep = km > ki;
        }
        selected[i] = keep;
    }

    const auto logger = logger::getLogger("Algochain");
    const std::string_view source = logger::sourceName(__FILE__);
    // Builds the figures as numpy text for the trace; this work is done on each call, whatever the
    // log level.
    std::string carriers;
    std::vector<int> flags(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::ostringstream item;
        item << "[" << x[i] << ", " << y[i] << "], ";
        carriers += item.str();
        flags[i] = selected[i] ? 1 : 0;
    }
    logger->trace("{}:{} \nfringeQual = np.array( [{}{}{}{}{}{}{}{}{}{}", source, __LINE__, listText(q),
                  "])\nresidues = np.array( [", listText(r), "])\ndiscontinuityLength = np.array([", listText(c),
                  "])\ncarrierWaves = np.array([", carriers, "])\nselected = np.array( [", listText(flags),
                  "],dtype=bool)");
    logger->trace("{}:{} residues median is {} and residues median absolute deviation is {}", source, __LINE__, R,
                  Rmad);
    logger->trace("{}:{} discontinuity length median is {} and discontinuity length median absolute deviation is {}",
                  source, __LINE__, C, Cmad);
    return selected;
}

} // namespace zv::algochain
