#pragma once

#include <exception>
#include <string>

namespace zv::test {

/// The message of the E that call throws; "no exception" when it returns. Any other exception
/// passes through, so the test fails on it.
template <typename E = std::exception, typename F>
std::string messageOf(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace zv::test
