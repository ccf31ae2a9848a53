#pragma once

// Test volumes and files made with the library's own writer.

#include <volcodec/VolumeBufferFrameBased.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace volcodec::test {

struct Size
{
    int x;
    int y;
    int z;
    long long voxels() const { return static_cast<long long>(x) * y * z; }
};

/// Hologram size of every test file.
constexpr int HOLO_WIDTH = 8;
constexpr int HOLO_HEIGHT = 6;

inline void setTestParameters(VolumeBuffer& buffer, Size size)
{
    buffer.setParameters(size.x, size.y, size.z, 1.5e-7, 1.6e-7, 3.2e-7, HOLO_WIDTH, HOLO_HEIGHT, 201.5, 199.25, 160,
                         5.5e-6, 5.6e-6, 62.5, 1.337, 5.3e-7, 12.5, -7.25, 33.0, "24.12.2019 10:11:12",
                         "0F-07-0E-05-00-00-00-01");
}

/// Smooth refractive-index-like values, different for every seed.
inline std::vector<float> smoothVolume(Size size, int seed)
{
    std::vector<float> values(static_cast<std::size_t>(size.voxels()));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                values[(static_cast<std::size_t>(z) * size.y + y) * size.x + x] =
                    1.33f + 0.04f * std::sin(0.21f * x + 0.37f * seed) * std::cos(0.17f * y + 0.11f * z)
                    + 0.01f * static_cast<float>(z) / static_cast<float>(size.z);
    return values;
}

inline std::vector<unsigned char> hologramStack(int count, int seed)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * HOLO_WIDTH * HOLO_HEIGHT);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
    return bytes;
}

inline std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Overwrites bytes of a file in place.
inline void patchFile(const std::filesystem::path& path, long long offset, const void* bytes, std::size_t size)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

template <class T>
void patchValue(const std::filesystem::path& path, long long offset, T value)
{
    patchFile(path, offset, &value, sizeof(T));
}

template <class T>
T valueAt(const std::string& bytes, std::size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

/// Largest absolute difference of two equally long arrays.
inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

} // namespace volcodec::test
