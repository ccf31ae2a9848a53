/*
 * Sums a pair inside a lambda.
 */
#include <utility>

int sum()
{
    auto [a, b] = std::pair{1, 2};
    // Init-captures copy the bindings, which clang 14 cannot capture by name.
    return [a = a, b = b] { return a + b; }();
}
