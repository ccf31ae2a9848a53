#pragma once

// The index of a multi-location experiment (.xvol): what all its locations share, the pauses and
// one record per .vol archive of the experiment.

#include "storage/xvol_files/index/VolMetaDataList.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <boost/date_time/local_time/local_time_types.hpp>

#include <memory>
#include <string>

namespace zv::storage {

/// "assay_index" with thirteen children in this order: "microscope_description",
/// "setup_metadata", "reconstruction_data", "reconstruction_settings", "regularization_settings",
/// "mip_settings", "hardware_autofocus_settings", "vol_metadata_list", "pause_information_list",
/// "acquisition_date", "sarnik_version", "acquisition_size", "all_data_reconstructed". Copies and
/// assignments are deep: two indexes never share a child.
class AssayIndex : public GroupProperty
{
public:
    using DateProperty = NumericProperty<boost::local_time::local_date_time>;

    /// A new experiment: now as acquisition date, the running version, size 0.
    AssayIndex(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
               const VolMetaDataList& vols, const acquisition::PauseInformationList& pauses, bool allDataReconstructed);
    AssayIndex(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const ReconstructionData& reconstructionData, const ReconstructionSettings& reconstructionSettings,
               const RegularizationSettings& regularizationSettings, const MipSettings& mipSettings,
               const HardwareAutofocusSettings& hwafSettings, const VolMetaDataList& vols,
               const acquisition::PauseInformationList& pauses, bool allDataReconstructed);
    /// Rebuilds a stored index in the canonical child order. "all_data_reconstructed",
    /// "acquisition_size", "pause_information_list", "hardware_autofocus_settings" and
    /// "mip_settings" are optional; every other missing or mistyped child fails with
    /// zv::ValidationError.
    explicit AssayIndex(const GroupProperty& group);
    /// Only so that generic code compiles: always throws zv::LogicError.
    AssayIndex();
    AssayIndex(const AssayIndex& other);
    AssayIndex& operator=(const AssayIndex& other);
    ~AssayIndex() override;

    static const std::string& prop_key();

    MicroscopeDescription& microscopeDescription();
    const MicroscopeDescription& microscopeDescription() const;
    SetupMetadata& setupMetadata();
    const SetupMetadata& setupMetadata() const;
    ReconstructionData& reconstructionData();
    const ReconstructionData& reconstructionData() const;
    ReconstructionSettings& reconstructionSettings();
    const ReconstructionSettings& reconstructionSettings() const;
    RegularizationSettings& regularizationSettings();
    const RegularizationSettings& regularizationSettings() const;
    const MipSettings& mipSettings() const;
    const HardwareAutofocusSettings& hwafSettings() const;
    VolMetaDataList& volMetaData();
    const VolMetaDataList& volMetaData() const;
    acquisition::PauseInformationList& pauses();
    const acquisition::PauseInformationList& pauses() const;
    DateProperty& acquisitionDate();
    const DateProperty& acquisitionDate() const;
    SimpleProperty<std::string>& sarnikVersion();
    const SimpleProperty<std::string>& sarnikVersion() const;
    NumericProperty<double>& acquisitionSize();
    const NumericProperty<double>& acquisitionSize() const;
    SimpleProperty<bool>& allDataReconstructed();
    const SimpleProperty<bool>& allDataReconstructed() const;

    std::shared_ptr<Property> clone() const override;

private:
    struct Values;
    static Values storedValues(const GroupProperty& group);
    explicit AssayIndex(const Values& values);
};

} // namespace zv::storage
