#pragma once

// A vector written as a NumPy array literal, numbers in the default stream format, so that
// diagnostics and logs paste into an analysis script as they are.

#include <sstream>
#include <string>
#include <vector>

namespace zv::devices {

/// "np.array([v0, v1, ...])"; "np.array([])" for no values.
template <class T>
std::string npArray(const std::vector<T>& values)
{
    std::ostringstream text;
    text << "np.array([";
    for (std::size_t i = 0; i < values.size(); ++i)
        text << (i == 0 ? "" : ", ") << values[i];
    text << "])";
    return text.str();
}

} // namespace zv::devices
