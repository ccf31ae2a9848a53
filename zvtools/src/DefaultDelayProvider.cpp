#include "zvtools/DefaultDelayProvider.h"

namespace zv::tools {

DelayProvider& defaultDelayProvider()
{
    static DelayProvider instance;
    return instance;
}

} // namespace zv::tools
