// GCC takes a structured binding captured by a lambda; clang 14 does not.
#include <utility>

int sum()
{
    auto [a, b] = std::pair{1, 2};
    return [a, b] { return a + b; }();
}
