#include "Peers.h"

#include <algochain/parameters/Histogram.h>
#include <algochain/proc/numeric/ProcHistogram.h>
#include <algochain/proc/post_processing/ProcThreshold.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcThreshold;
using algochain::parameters::Histogram;
using algochain::parameters::ThresholdingType;

Histogram histogram(const std::vector<double>& counts, double min, double max)
{
    Histogram h;
    h.counts = counts;
    h.min = min;
    h.max = max;
    h.binCount = static_cast<int>(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        h.binStarts.push_back(min + static_cast<double>(i) * (max - min) / (h.binCount - 1.0));
    return h;
}

double threshold(const Histogram& h, ThresholdingType method, double initial = -1000)
{
    double out = initial;
    ProcThreshold().apply(&out, &h, method);
    return out;
}

/// scikit-image's threshold on the same counts, given the centres of our bins.
double peerThreshold(const Histogram& h, const std::string& method)
{
    TemporaryDir dir;
    writeFloats(dir / "counts", std::vector<float>(h.counts.begin(), h.counts.end()));
    const double step = (h.max - h.min) / (h.binCount - 1.0);
    char first[64];
    char width[64];
    std::snprintf(first, sizeof first, "%.17g", h.min + 0.5 * step);
    std::snprintf(width, sizeof width, "%.17g", step);
    runPeer({"threshold", method, (dir / "counts").string(), (dir / "out").string(), first, width});
    double value = std::nan("");
    std::ifstream file(dir / "out", std::ios::binary);
    file.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
}

TEST(ThresholdTest, AgreesWithScikitImageOnBimodalHistograms)
{
    struct Mixture
    {
        float mean1, sigma1, mean2, sigma2;
        int first, second;
        int bins;
    };
    const std::vector<Mixture> mixtures{
        {1.33f, 0.005f, 1.37f, 0.01f, 40000, 10000, 256},
        {20.0f, 4.0f, 120.0f, 15.0f, 5000, 20000, 64},
        {-3.0f, 1.0f, 2.0f, 2.0f, 8000, 8000, 100},
    };
    unsigned seed = 1;
    for (const Mixture& m : mixtures) {
        std::mt19937 gen(seed++);
        std::normal_distribution<float> a(m.mean1, m.sigma1);
        std::normal_distribution<float> b(m.mean2, m.sigma2);
        std::vector<float> values;
        for (int i = 0; i < m.first; ++i)
            values.push_back(a(gen));
        for (int i = 0; i < m.second; ++i)
            values.push_back(b(gen));
        Histogram h;
        algochain::ProcHistogram<float>().apply(&h, values.data(), values.size(), m.bins, 0.0f, 0.0f);
        const double step = (h.max - h.min) / (h.binCount - 1.0);
        SCOPED_TRACE("mixture around " + std::to_string(m.mean1) + " and " + std::to_string(m.mean2));
        EXPECT_NEAR(threshold(h, algochain::parameters::Otsu), peerThreshold(h, "otsu"), 1e-9 * std::abs(step));
        EXPECT_NEAR(threshold(h, algochain::parameters::Yen), peerThreshold(h, "yen"), 1e-9 * std::abs(step));
    }
}

TEST(ThresholdTest, KnownThresholdsAndTieRules)
{
    // Two equal spikes: Otsu's variance is the same for every split between them; the later
    // bin wins. Yen's criterion is 0 everywhere, so Yen finds nothing above it.
    const Histogram spikes = histogram({10, 0, 0, 0, 10}, 0, 4);
    EXPECT_EQ(threshold(spikes, algochain::parameters::Otsu), 3.5);
    EXPECT_EQ(threshold(spikes, algochain::parameters::Yen), -0.5);

    // An empty bin between two equal halves: bins 1 and 2 tie for both methods; Otsu takes the
    // later, Yen the earlier.
    const Histogram halves = histogram({1, 1, 0, 1, 1}, 10, 14);
    EXPECT_EQ(threshold(halves, algochain::parameters::Otsu), 12.5);
    EXPECT_EQ(threshold(halves, algochain::parameters::Yen), 11.5);

    // Two classes on a non-unit grid: the largest variance splits after bin 3.
    const Histogram classes = histogram({4, 6, 5, 1, 2, 3, 7, 5}, 1.0, 1.7);
    EXPECT_DOUBLE_EQ(threshold(classes, algochain::parameters::Otsu), 1.0 + 3.5 * 0.1);
}

TEST(ThresholdTest, CasesThatWriteNothingOrTheLowerEdge)
{
    const double unchanged = -1000;
    EXPECT_EQ(threshold(histogram({0, 0, 0}, 0, 2), algochain::parameters::Otsu), unchanged);
    EXPECT_EQ(threshold(histogram({0, 5, 0, 0}, 0, 3), algochain::parameters::Otsu), unchanged);
    // A single non-empty bin: Yen's criterion is never positive, the result is min - step / 2.
    EXPECT_EQ(threshold(histogram({0, 0, 7, 0}, 2, 8), algochain::parameters::Yen), 1.0);
    // No bins: neither method reads or writes.
    const Histogram none;
    EXPECT_EQ(threshold(none, algochain::parameters::Otsu), unchanged);
    EXPECT_EQ(threshold(none, algochain::parameters::Yen), unchanged);
    // One bin: the step is not finite, and so is Yen's result.
    EXPECT_FALSE(std::isfinite(threshold(histogram({4}, 0, 1), algochain::parameters::Yen)));
}

TEST(ThresholdTest, OtherMethodValuesRunOtsu)
{
    const Histogram h = histogram({1, 1, 0, 1, 1}, 10, 14);
    EXPECT_EQ(threshold(h, static_cast<ThresholdingType>(7)), threshold(h, algochain::parameters::Otsu));
}

TEST(ThresholdTest, TooFewCountsThrowBeforeWriting)
{
    Histogram h = histogram({1, 2, 3}, 0, 2);
    h.binCount = 5;
    for (ThresholdingType method : {algochain::parameters::Otsu, algochain::parameters::Yen}) {
        double out = -1000;
        EXPECT_THROW(ProcThreshold().apply(&out, &h, method), std::out_of_range);
        EXPECT_EQ(out, -1000);
    }
}

} // namespace
} // namespace zv::test
