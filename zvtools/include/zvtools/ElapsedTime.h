#pragma once

// The one way an acquisition's elapsed time is written for the user: the time panel's read-out
// and the 3D captions (view and exported renderings) show the same text for the same frame.

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace zv {

/// "HH:MM:SS.cc" of ms milliseconds (hours unbounded, hundredths truncated): 3725370 gives
/// "01:02:05.37".
inline std::string formatElapsed(std::int64_t ms)
{
    return fmt::format("{:02}:{:02}:{:02}.{:02}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms / 10 % 100);
}

} // namespace zv
