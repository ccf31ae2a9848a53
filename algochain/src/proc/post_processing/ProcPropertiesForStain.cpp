/*
 * Counts the elements whose x and y both lie within a stain's index and gradient ranges, and
 * writes that count and the two means to the output. applyImpl copies the bounds into a Selection,
 * tests the input in groups of four and then the remainder, with one count and one pair of sums
 * running through both loops.
 */
#include "algochain/proc/post_processing/ProcPropertiesForStain.h"

namespace zv::algochain {

namespace {

struct Selection
{
    double indexMin;
    double indexMax;
    double gradMin;
    double gradMax;

    /// Both closed ranges, compared in double; false for a NaN.
    bool contains(const float2& element) const
    {
        const double x = element.x;
        const double y = element.y;
        return indexMin <= x && x <= indexMax && gradMin <= y && y <= gradMax;
    }
};

} // namespace

void ProcPropertiesForStain::applyImpl(StainProperties* out, const float2* in, const Stainwise& stain,
                                       const std::size_t& count) const
{
    const StainRegion& region = stain.stainRegion;
    const Selection selection{region.indexMin, region.indexMax, region.gradNormMin, region.gradNormMax};
    int selected = 0;
    double sumIndex = 0.0;
    double sumGradient = 0.0;
    // Four tests per round, the sums still taken in element order so the means do not depend on
    // the unrolling.
    const std::size_t rounds = count / 4;
    for (std::size_t round = 0; round < rounds; ++round) {
        const float2* block = in + 4 * round;
        const bool chosen[4] = {selection.contains(block[0]), selection.contains(block[1]),
                                selection.contains(block[2]), selection.contains(block[3])};
        // The bitwise or combines the four flags without a branch between them, so a round with
        // nothing selected skips the adding loop after one test.
        if (!(chosen[0] | chosen[1] | chosen[2] | chosen[3]))
            continue;
        for (int k = 0; k < 4; ++k) {
            if (chosen[k]) {
                sumIndex += block[k].x;
                sumGradient += block[k].y;
                ++selected;
            }
        }
    }
    // Takes the last count % 4 elements: for a count of 10, the rounds cover 0 to 7 and this loop
    // 8 and 9.
    for (std::size_t i = 4 * rounds; i < count; ++i) {
        if (selection.contains(in[i])) {
            sumIndex += in[i].x;
            sumGradient += in[i].y;
            ++selected;
        }
    }
    out->voxelCount = selected;
    // An empty selection yields means of 0 instead of the NaN from 0 / 0.
    out->meanIndex = selected > 0 ? sumIndex / selected : 0.0;
    out->meanGradNorm = selected > 0 ? sumGradient / selected : 0.0;
}

} // namespace zv::algochain
