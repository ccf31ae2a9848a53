#pragma once

// The root record of an archive's index.json: who acquired what, when, with which settings, the
// computed facts, the acquisition-level files and the list of frames.

#include "storage/vol_files/index/AcquiredFileList.h"
#include "storage/vol_files/index/AcquisitionComputables.h"
#include "storage/vol_files/index/FramesContentMap.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <boost/date_time/local_time/local_time_types.hpp>

#include <memory>
#include <string>

namespace zv::storage {

/// "acquisition_index" with sixteen children in this order: "microscope_description",
/// "acquisition_settings", "reconstruction_data", "reconstruction_settings",
/// "regularization_settings", "mip_settings", "hardware_autofocus_settings", "computables", "id",
/// "acquisition_date", "creation_date", "files", "frames_content", "sarnik_version", "location",
/// "gridscan_index" (-1 to 1024). Copies and assignments are deep: two indexes never share a child.
class AcquisitionIndex : public GroupProperty
{
public:
    using DateProperty = NumericProperty<boost::local_time::local_date_time>;

    /// A new acquisition: a random version-4 UUID as id, the running version as major.minor.patch.build,
    /// now (UTC, whole seconds) as both dates, no files, no frames.
    AcquisitionIndex(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                     const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                     const AcquisitionComputables& computables, const Location& location, int gridscanIndex);
    /// Rebuilds the index from a stored group in the canonical child order; extra children are
    /// dropped. "gridscan_index", "location", "creation_date", "hardware_autofocus_settings" and
    /// "mip_settings" are optional; every other missing or mistyped child fails with
    /// zv::ValidationError (the record's own errors for a settings record).
    AcquisitionIndex(const GroupProperty& group, const ComputablesSource* archive);
    /// Only for the meta-type registration: always throws zv::LogicError.
    AcquisitionIndex();
    AcquisitionIndex(const AcquisitionIndex& other);
    /// Replaces every child by a clone of the other's.
    AcquisitionIndex& operator=(const AcquisitionIndex& other);
    ~AcquisitionIndex() override;

    static const std::string& prop_key();

    MicroscopeDescription& microscopeDescription();
    const MicroscopeDescription& microscopeDescription() const;
    AcquisitionSettings& acquisitionSettings();
    const AcquisitionSettings& acquisitionSettings() const;
    ReconstructionData& reconstructionData();
    const ReconstructionData& reconstructionData() const;
    ReconstructionSettings& reconstructionSettings();
    const ReconstructionSettings& reconstructionSettings() const;
    RegularizationSettings& regularizationSettings();
    const RegularizationSettings& regularizationSettings() const;
    MipSettings& mipSettings();
    const MipSettings& mipSettings() const;
    HardwareAutofocusSettings& hwafSettings();
    const HardwareAutofocusSettings& hwafSettings() const;
    AcquisitionComputables& computables();
    const AcquisitionComputables& computables() const;
    SimpleProperty<std::string>& id();
    const SimpleProperty<std::string>& id() const;
    DateProperty& acquisitionDate();
    const DateProperty& acquisitionDate() const;
    DateProperty& creationDate();
    const DateProperty& creationDate() const;
    AcquiredFileList& files();
    const AcquiredFileList& files() const;
    FramesContentMap& frames();
    const FramesContentMap& frames() const;
    SimpleProperty<std::string>& sarnikVersion();
    const SimpleProperty<std::string>& sarnikVersion() const;
    Location& location();
    const Location& location() const;
    NumericProperty<int>& gridscanIndex();
    const NumericProperty<int>& gridscanIndex() const;

    /// The acquisition date becomes now; nothing else changes.
    void markAsStarted();

    std::shared_ptr<Property> clone() const override;

private:
    struct Values;
    static Values newValues(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                            const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                            const AcquisitionComputables& computables, const Location& location, int gridscanIndex);
    static Values storedValues(const GroupProperty& group, const ComputablesSource* archive);
    explicit AcquisitionIndex(const Values& values);
};

} // namespace zv::storage
