#pragma once

// The fixed values of the frame container's layout, shared by the sources of
// VolumeBufferFrameBased.

#include <array>
#include <cstdint>

namespace volcodec::frame_based {

constexpr std::array<char, 8> SIGNATURE{'S', 'A', 'R', 'N', 'I', 'K', '\0', '\x04'};
constexpr long long MAX_VOXELS = 1LL << 28;
constexpr std::int32_t MAX_FRAMES = 1000000000;
constexpr char KIND_VOLUME = 'V';
constexpr char KIND_HOLOGRAMS = 'H';

} // namespace volcodec::frame_based
