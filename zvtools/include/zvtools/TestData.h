#pragma once

// Realistic images for the emulated instrument, read from the mock-data folder (command-line
// option "mock_data"): holograms, white light, autofocus and fluorescence. Each kind is read
// once per process on first use; every request returns planes that share the cached pixels.
//
// Any thread may call these; concurrent first calls read a file only once.

#include <planedata/PlaneData.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::test_data {

/// Every plane of "holos_flipped.raw" (1024 × 1024 bytes each), in file order.
std::vector<PlaneData<unsigned char>> getHolograms();
/// count planes spread evenly over the stack, wrapping around when count exceeds it. Throws
/// zv::RuntimeError when the stack is empty and count is not zero.
std::vector<PlaneData<unsigned char>> getHolograms(std::uint64_t count);
void preloadHolograms();
/// The number of cached holograms, or 30 while none are cached; never reads the file.
std::uint64_t holostackSize();

/// Throw zv::RuntimeError when the file is missing, unreadable or of another size; the next
/// call reads it again.
PlaneData<unsigned char> getWhiteLight();
PlaneData<unsigned char> getAutofocus();
/// Channel "DAPI", "GFP", "OFP" or "RFP"; std::out_of_range for any other.
PlaneData<unsigned char> getFluo(const std::string& channel);

/// Reference maximum projections in the test-data root (zv::testDataRoot; named only, never read here).
boost::filesystem::path getMipPath(bool corrected);

} // namespace zv::test_data
