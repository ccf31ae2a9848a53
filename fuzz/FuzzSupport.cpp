#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace zv::fuzz {

void fail(const std::string& what)
{
#ifdef ZV_FUZZ_REPLAY
    throw HarnessFailure{what};
#else
    std::fprintf(stderr, "Harness check failed: %s\n", what.c_str());
    std::abort();
#endif
}

} // namespace zv::fuzz
