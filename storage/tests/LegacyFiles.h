#pragma once

// Legacy volume-buffer files for the storage tests, written by the codec library's own writer.

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/TemporaryDir.h>
#include <volcodec/VolumeBufferRawFloat.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace zv::storage::test {

struct LegacyVolume
{
    int x = 16;
    int y = 12;
    int z = 8;
    std::size_t voxels() const { return static_cast<std::size_t>(x) * y * z; }
};

constexpr int LEGACY_HOLO_WIDTH = 8;
constexpr int LEGACY_HOLO_HEIGHT = 6;

/// Opening a legacy file reads the reconstruction defaults from the application configuration:
/// point it at a fresh folder for the holder's lifetime.
class TemporaryAppConfig
{
public:
    TemporaryAppConfig()
        : m_path(std::make_shared<boost::filesystem::path>((m_dir.path() / "config" / "appconfig.xml").string()))
    {
        boost::filesystem::create_directories(m_path->parent_path());
        zv::tests::pushTestingAppConfigPath(m_path);
    }

private:
    zv::test::TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_path;
};

inline std::vector<float> legacyFrame(const LegacyVolume& size, int seed)
{
    std::vector<float> values(size.voxels());
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 1.33f + 0.0001f * static_cast<float>((i * 13 + static_cast<std::size_t>(seed) * 7) % 400);
    return values;
}

inline std::vector<unsigned char> legacyHolograms(int count, int seed)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * LEGACY_HOLO_WIDTH * LEGACY_HOLO_HEIGHT);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 5 + static_cast<std::size_t>(seed) * 29) & 0xFF);
    return bytes;
}

/// Frames at the given times (ms); holograms (two per stack) for the frames whose index is in
/// withHolograms; the hologram band-pass's radius in pixels.
inline void writeLegacyFile(const std::filesystem::path& path, const std::vector<int>& timesMs,
                            const std::vector<int>& withHolograms = {}, const LegacyVolume& size = {},
                            int bandpassRadius = 160)
{
    VolumeBufferRawFloat writer(4);
    writer.setParameters(size.x, size.y, size.z, 1.5e-7, 1.6e-7, 3.2e-7, LEGACY_HOLO_WIDTH, LEGACY_HOLO_HEIGHT, 201.5,
                         199.25, bandpassRadius, 5.5e-6, 5.6e-6, 62.5, 1.337, 5.3e-7, 12.5, -7.25, 33.0,
                         "12.24.19 10:11:12", "0F-07-0E-05-00-00-00-01");
    writer.reset(path);
    for (int f = 0; f < static_cast<int>(timesMs.size()); ++f) {
        for (const int h : withHolograms) {
            if (h == f)
                writer.putHolo(legacyHolograms(2, f).data(), 2, timesMs[static_cast<std::size_t>(f)], f);
        }
        writer.put(legacyFrame(size, f).data(), timesMs[static_cast<std::size_t>(f)], f);
    }
}

} // namespace zv::storage::test
