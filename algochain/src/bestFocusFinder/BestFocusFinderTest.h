#pragma once
// A finder for tests of its callers: it ignores the volume and draws offsets in [-25, 25] from
// a Mersenne Twister seeded with 0, so that two finders made alike give the same sequence.

#include <algochain/bestFocusFinder/IBestFocusFinder.h>

#include <random>

namespace zv {

class BestFocusFinderTest : public IBestFocusFinder
{
public:
    int find(const float* volume) override;

private:
    std::mt19937 m_engine{0};
    std::uniform_int_distribution<int> m_distribution{-25, 25};
};

} // namespace zv
