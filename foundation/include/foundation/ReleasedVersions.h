#pragma once

// The released versions of the software, oldest first, as the libraries that judge data written by
// other versions name them. A library that needs one of them takes it from here; the order of the
// table is the order of release.

#include <foundation/VersionNumber.h>

#include <array>

namespace zv::released {

inline constexpr VersionNumber V1_7_0_531{1, 7, 0, 531};
inline constexpr VersionNumber V1_7_1_574{1, 7, 1, 574};
inline constexpr VersionNumber V1_7_2_612{1, 7, 2, 612};
inline constexpr VersionNumber V1_7_3_680{1, 7, 3, 680};
inline constexpr VersionNumber V1_7_4_732{1, 7, 4, 732};
inline constexpr VersionNumber V1_7_4_928{1, 7, 4, 928};
inline constexpr VersionNumber V1_7_4_867{1, 7, 4, 867};
inline constexpr VersionNumber V1_8_0_1059{1, 8, 0, 1059};
inline constexpr VersionNumber V1_8_0_1145{1, 8, 0, 1145};
inline constexpr VersionNumber V1_8_1_1221{1, 8, 1, 1221};
inline constexpr VersionNumber V1_8_2_1346{1, 8, 2, 1346};
inline constexpr VersionNumber V1_9_0_1581{1, 9, 0, 1581};
inline constexpr VersionNumber V1_9_1_1678{1, 9, 1, 1678};
inline constexpr VersionNumber V1_9_1_1700{1, 9, 1, 1700};
inline constexpr VersionNumber V1_9_2_1760{1, 9, 2, 1760};
inline constexpr VersionNumber V2_0_0_1922{2, 0, 0, 1922};
inline constexpr VersionNumber V2_1_0_1987{2, 1, 0, 1987};

/// Every release in the order it was published. 1.7.4.928 was published before 1.7.4.867, so the
/// table is not sorted by the version's own order there.
inline constexpr std::array<VersionNumber, 17> ALL{
    V1_7_0_531,  V1_7_1_574,  V1_7_2_612,  V1_7_3_680,  V1_7_4_732,  V1_7_4_928,  V1_7_4_867,  V1_8_0_1059, V1_8_0_1145,
    V1_8_1_1221, V1_8_2_1346, V1_9_0_1581, V1_9_1_1678, V1_9_1_1700, V1_9_2_1760, V2_0_0_1922, V2_1_0_1987,
};

} // namespace zv::released

namespace zv {

/// The oldest version whose stored holograms this software reconstructs.
inline constexpr VersionNumber MinimumReconstructionVersion = released::V1_8_0_1059;

} // namespace zv
