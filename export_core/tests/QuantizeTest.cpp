/*
 * Pins down how refractive index values are turned into 8-bit and 16-bit integers for a given
 * range. A helper sends one value through both conversions of a new engine, and a table of ranges
 * and values states the expected pair. A second test converts one large block with a single engine
 * and compares chosen elements with what the helper gives for them alone.
 */
#include "WriterTestSupport.h"

#include "ExportProcess_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zv::export_core {
namespace {

using test::contentOptions;
using test::WriterEngine;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Both results are widened to int, which holds 255 as well as 65535 and compares directly with the
// ints of the table.
struct Quantised
{
    int eight;
    int sixteen;
};

// The range is given to the engine when it is made, so each call builds its own. The same engine
// serves both widths, whatever format its options name.
Quantised quantised(double riMin, double riMax, float value)
{
    // Quantising writes nothing: the options' folder is never used.
    WriterEngine writer(
        contentOptions("/unused", {ContentType::RI, FluoChannel::INVALID}, FormatOptions::Choice::Tiff8), 1, riMin,
        riMax);
    // No case in the table expects 77 or 7777, so an element that a conversion leaves unwritten
    // makes the comparison fail.
    std::uint8_t eight = 77;
    std::uint16_t sixteen = 7777;
    writer.engine().quantize8(&value, &eight, 1);
    writer.engine().quantize16(&value, &sixteen, 1);
    return {eight, sixteen};
}

TEST(Quantisation, TheRangeMapsOntoTheFullScale)
{
    // Values outside the range, infinities included, are clamped to its ends, and NaN becomes 0.
    // An empty range (1.33 to 1.33) or a reversed one gives 0 for whatever value is tried, even
    // one above both limits.
    const struct
    {
        double riMin;
        double riMax;
        float value;
        int eight;
        int sixteen;
    } cases[] = {
        {1.33, 1.43, 1.33f, 0, 0},
        {1.33, 1.43, 1.43f, 255, 65535},
        {1.33, 1.43, 2.0f, 255, 65535},
        {1.33, 1.43, 1.0f, 0, 0},
        {1.33, 1.43, INF, 255, 65535},
        {1.33, 1.43, -INF, 0, 0},
        {1.33, 1.43, NaN, 0, 0},
        {1.33, 1.33, 1.33f, 0, 0},
        {1.33, 1.33, 2.0f, 0, 0},
        {1.33, 1.33, 1.0f, 0, 0},
        {1.43, 1.33, 1.38f, 0, 0},
        {1.43, 1.33, 2.0f, 0, 0},
        {1.43, 1.33, 1.0f, 0, 0},
        // The product rounded down would leave the top one step short: 254 and 65534.
        {1.3, 1.311, 1.311f, 255, 65535},
        {1.3, 1.303, 1.303f, 255, 65535},
        // The largest double and the smallest positive one, the range before any volume is seen.
        {1.7976931348623157e308, 2.2250738585072014e-308, 1.38f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in [" + std::to_string(c.riMin) + ", " + std::to_string(c.riMax)
                     + "]");
        const Quantised q = quantised(c.riMin, c.riMax, c.value);
        EXPECT_EQ(q.eight, c.eight);
        EXPECT_EQ(q.sixteen, c.sixteen);
    }
    EXPECT_EQ(quantised(1.33, 1.43, 1.38f).sixteen, 32767) << "truncated single-precision 0.05 * 65535 / 0.1";
}

TEST(Quantisation, ALargeBlockGivesWhatEachElementGivesAlone)
{
    WriterEngine writer(
        contentOptions("/unused", {ContentType::RI, FluoChannel::INVALID}, FormatOptions::Choice::Tiff16), 1, 1.33,
        1.43);
    std::vector<float> values(1 << 18);
    // The values climb from 1.3 to about 1.47 and start again after every thousand, so they cross
    // both ends of the range 1.33 to 1.43.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = 1.3f + static_cast<float>(k % 1000) * 0.00017f;
    values[12345] = NaN;
    std::vector<std::uint8_t> eight(values.size());
    std::vector<std::uint16_t> sixteen(values.size());
    writer.engine().quantize8(values.data(), eight.data(), values.size());
    writer.engine().quantize16(values.data(), sixteen.data(), values.size());
    for (std::size_t k :
         {std::size_t{0}, std::size_t{999}, std::size_t{12345}, std::size_t{77777}, values.size() - 1}) {
        SCOPED_TRACE(k);
        const Quantised q = quantised(1.33, 1.43, values[k]);
        EXPECT_EQ(eight[k], q.eight);
        EXPECT_EQ(sixteen[k], q.sixteen);
    }
    // Only pairs in which the value rises are judged, which leaves out the drop after each
    // thousand and the neighbours of the NaN. Equal results are accepted, as below 1.33, where
    // they are all 0.
    std::size_t mismatches = 0;
    for (std::size_t k = 1; k < values.size(); ++k)
        if (!std::isnan(values[k]) && !std::isnan(values[k - 1]) && values[k] > values[k - 1]
            && sixteen[k] < sixteen[k - 1])
            ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "the scale rises with the index";
}

} // namespace
} // namespace zv::export_core
