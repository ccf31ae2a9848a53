/*
 * Each call advances the engine, so a result depends on the calls before it.
 */
#include "bestFocusFinder/BestFocusFinderTest.h"

namespace zv {

int BestFocusFinderTest::find(const float*)
{
    return m_distribution(m_engine);
}

} // namespace zv
