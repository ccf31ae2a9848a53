// An archive's calibration and focus grades, and the grade a stored volume's warning follows.

#include "VolArchiveParts.h"

#include "storage/LogAndThrow.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zv::storage {

using vol_archive::storageLogger;

void VolArchiveImpl::storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality)
{
    std::lock_guard lock(m_mutex);
    if (!m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    m_calibQualities.insertOrGet(cycle, location).calibQuality() = calibQualityToString(quality);
    storeCalibQualitiesRequiresLock();
}

void VolArchiveImpl::storeFocusQuality(int cycle, const Location& location, FocusQuality quality)
{
    std::lock_guard lock(m_mutex);
    if (!m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    m_calibQualities.insertOrGet(cycle, location).focusQuality() = focusQualityToString(quality);
    storeCalibQualitiesRequiresLock();
}

/// The grade of the cycle's calibration at the location, when the list holds one. The grade is
/// given at the location as planned, a frame carries where the stage stood for it: the well and
/// the number within it name the location, not the place to a fraction of a micrometre.
std::optional<CalibrationQuality> gradeIn(const CalibQualitiesList& list, int cycle, const Location& location)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CalibQualityByLocation& entry = list[i];
        if (entry.cycleID().value() == cycle && entry.location().quickID() == location.quickID())
            return calibQualityFromString(entry.calibQuality().value());
    }
    return std::nullopt;
}

bool VolArchiveImpl::calibratedBelowHighRequiresLock(const annotations::Annotations& frame) const
{
    const int cycle = frame.cycleNumber().value();
    std::optional<CalibrationQuality> grade = gradeIn(m_calibQualities, cycle, frame.location());
    if (!grade) {
        if (!m_storedCalibQualities) {
            m_storedCalibQualities.emplace();
            // An archive without grades, or whose grades do not read, has no grade to give.
            try {
                if (m_unsavedFiles.count("calibration_qualities.json") == 0 && m_main) {
                    // A zip lists its entries' names, a folder the files' full paths.
                    const boost::filesystem::path name("calibration_qualities.json");
                    const std::vector<boost::filesystem::path> files = m_main->listFiles();
                    if (std::any_of(files.begin(), files.end(), [&](const boost::filesystem::path& file) {
                            return file == name || file == m_main->path() / name;
                        })) {
                        const auto group = std::dynamic_pointer_cast<GroupProperty>(
                            byteArrayToProperty(m_main->readFile("calibration_qualities.json")));
                        if (group)
                            m_storedCalibQualities.emplace(*group);
                    }
                }
            } catch (const std::exception& error) {
                storageLogger()->warn("{}:{} The calibration grades of {} do not read: {}", ZV_HERE, m_path.string(),
                                      error.what());
            }
        }
        grade = gradeIn(*m_storedCalibQualities, cycle, frame.location());
    }
    return grade == CalibrationQuality::Poor || grade == CalibrationQuality::Bad;
}

void VolArchiveImpl::storeCalibQualitiesRequiresLock()
{
    const boost::filesystem::path path("calibration_qualities.json");
    m_unsaved->writeFile(propertyToByteArray(m_calibQualities), path);
    m_unsavedFiles.insert(path);
}

} // namespace zv::storage
