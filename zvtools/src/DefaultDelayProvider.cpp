/*
 * Supplies one shared DelayProvider, built on first use, wherever a caller passes a null pointer.
 */
#include "zvtools/DefaultDelayProvider.h"

namespace zv::tools {

DelayProvider& defaultDelayProvider()
{
    static DelayProvider instance;
    return instance;
}

const DelayProvider& delaysOrDefault(const DelayProvider* delays)
{
    return delays != nullptr ? *delays : defaultDelayProvider();
}

} // namespace zv::tools
