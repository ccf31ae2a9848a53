#pragma once

// The line by which the crash helper tells a frame whose write was fulfilled, and by which the
// kill tests find it again in the recovered archive: its kind, cycle, well, number within the
// well, grid-scan index, time in milliseconds and the FNV-1a hash of its data.

#include <storage/vol_files/VolArchive.h>

#include <framestore/FrameKinds.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace zv::acquisition::test {

template <class T>
std::string dataChecksum(const T* data, std::size_t count)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < count * sizeof(T); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

template <class Frame>
std::string writtenFrame(const char* kind, const Frame& frame)
{
    const auto& a = frame.annotations();
    std::size_t count = 1;
    for (const int extent : frame.dims())
        count *= static_cast<std::size_t>(extent);
    const auto ms = static_cast<long long>(std::llround(a.timepoint().value().count() * 1000.0));
    return std::string(kind) + " " + std::to_string(a.cycleNumber().value()) + " " + a.location().well().wellName()
           + " " + std::to_string(a.location().numberWithinWell().value()) + " "
           + std::to_string(a.gridscanIndex().value()) + " " + std::to_string(ms) + " "
           + dataChecksum(frame.data(), count);
}

/// Every volume and fluorescence image of the location files in folder (those beside an .xvol),
/// as lines of the crash helper's side file.
inline std::set<std::string> storedFrames(const std::filesystem::path& folder)
{
    std::set<std::string> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".vol")
            continue;
        storage::VolArchive vol(entry.path().string());
        vol.open(storage::READ_ONLY, nullptr);
        const storage::FramesContentMap content = vol.framesContent();
        for (std::size_t i = 0; i < content.size(); ++i) {
            const auto time = content[i].time().value();
            for (const framedata::RIVol& volume : vol.frameData<framedata::RIVol>(time))
                frames.insert(writtenFrame("volume", volume));
            for (const framedata::FluoImage& image : vol.frameData<framedata::FluoImage>(time))
                frames.insert(writtenFrame("fluo", image));
        }
        vol.close(false);
    }
    return frames;
}

} // namespace zv::acquisition::test
