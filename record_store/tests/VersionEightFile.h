#pragma once
// A .seg file as software 1.8.2.1346 left it: the version 8 schema (without the metrics minor
// column), its schema_version row, the acquisition metadata with a measurement number that was
// never set, and MIPs at chosen cycles. Written by plain SQL and checked against the version 8
// schema hash, so that opening it takes the real schema and content migrations.
#include "ScratchDatabase.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/PauseInformation.h>
#include <storage/vol_files/index/CalibQualitiesList.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage::test {

/// What an old file holds.
struct VersionEightContent
{
    std::string softwareVersion = "1.8.2.1346";
    /// No metadata row at all when empty.
    std::optional<int> measurementNumber = -1;
    double gridscanOverlap = 0.3;
    /// The MIP cycles of location 1 (well 0, 0), then of location 2 (well 1, 0).
    std::vector<int> firstLocationCycles = {0, 1};
    std::vector<int> secondLocationCycles = {4};
};

/// The schema hash of a version 8 file.
inline constexpr std::uint64_t VERSION_EIGHT_HASH = 9355012249587597696ULL;

/// The settings stored in an old file, with the given measurement number.
AcquisitionSettings oldFileSettings(int measurementNumber);
CalibQualitiesList oldFileCalibQualities();
acquisition::PauseInformationList oldFilePauses();
/// The stored acquisition date.
inline constexpr const char* OLD_FILE_DATE = "2020-06-07 08:09:10";

class VersionEightFile : public ScratchDatabase
{
public:
    /// Writes the file; std::logic_error when its schema is not the version 8 one.
    explicit VersionEightFile(const VersionEightContent& content = {});
};

} // namespace zv::storage::test
