#pragma once

// Frames content lists built in code for the time line and the time panel: each frame's time,
// its refractive-index state and the stored names of its fluorescence channels.

#include <storage/vol_files/index/FrameDescription.h>
#include <storage/vol_files/index/FramesContentMap.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::sarnikui::test {

struct FrameSpec
{
    FrameSpec(std::int64_t time, bool hasRi = false, bool hasHolograms = false, bool hasFailed = false,
              bool hasWarning = false, std::vector<std::string> channelNames = {})
        : ms(time), ri(hasRi), holograms(hasHolograms), failed(hasFailed), warning(hasWarning),
          channels(std::move(channelNames))
    {
    }

    std::int64_t ms = 0;
    bool ri = false;
    bool holograms = false;
    bool failed = false;
    bool warning = false;
    std::vector<std::string> channels;
};

inline storage::FrameDescription describe(const FrameSpec& spec)
{
    storage::FrameDescription::FluoChannelList names;
    for (const std::string& name : spec.channels)
        names.push_back(SimpleProperty<std::string>(name, "channel", ""));
    return storage::FrameDescription(spec.ri, spec.holograms, names, spec.failed, spec.warning, spec.ms);
}

inline storage::FramesContentMap contentOf(const std::vector<FrameSpec>& specs)
{
    storage::FramesContentMap content;
    for (const FrameSpec& spec : specs)
        content.push_back(describe(spec));
    return content;
}

/// Frames with a reconstructed volume at each time.
inline storage::FramesContentMap riFrames(const std::vector<std::int64_t>& times)
{
    std::vector<FrameSpec> specs;
    for (const std::int64_t ms : times)
        specs.push_back({ms, true});
    return contentOf(specs);
}

/// first, first + step, ... up to last included.
inline std::vector<std::int64_t> timesFrom(std::int64_t first, std::int64_t last, std::int64_t step)
{
    std::vector<std::int64_t> times;
    for (std::int64_t t = first; t <= last; t += step)
        times.push_back(t);
    return times;
}

} // namespace zv::sarnikui::test
