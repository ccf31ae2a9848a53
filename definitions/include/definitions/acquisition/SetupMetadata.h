#pragma once

#include "definitions/acquisition/AcquisitionSettings.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <QMetaType>

#include <boost/date_time/local_time/local_time.hpp>

#include <memory>
#include <string>

namespace zv {

/// The prepared set-up of an acquisition, named by its display name: the acquisition settings,
/// when it was created, well volume, grid-scan overlap, notes and automatic extraction.
class SetupMetadata : public GroupProperty
{
public:
    using DateTime = boost::local_time::local_date_time;

    /// Whether the results are to be extracted automatically.
    class AutoExtractOptions : public GroupProperty
    {
    public:
        explicit AutoExtractOptions(bool enabled = true);
        /// Requires "enabled"; the record is named "extract_options" whatever the group's name.
        explicit AutoExtractOptions(const GroupProperty& group);
        AutoExtractOptions(const AutoExtractOptions& other);
        AutoExtractOptions& operator=(const AutoExtractOptions& other);
        ~AutoExtractOptions() override;

        static const std::string& prop_key();

        SimpleProperty<bool>& enabled();
        const SimpleProperty<bool>& enabled() const;

        std::shared_ptr<Property> clone() const override;
    };

    /// A new set-up: now, no well volume, no overlap, no notes, extraction enabled.
    SetupMetadata(const AcquisitionSettings& settings, const std::string& displayName);
    SetupMetadata(const AcquisitionSettings& settings, double wellVolume, double gridscanOverlap,
                  const std::string& notes, const DateTime& creationDate, const AutoExtractOptions& options,
                  const std::string& displayName);
    /// A stored set-up; missing children read as extraction disabled, overlap 0.125 and now.
    explicit SetupMetadata(const GroupProperty& group);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    SetupMetadata();
    SetupMetadata(const SetupMetadata& other);
    SetupMetadata(SetupMetadata&& other);
    ~SetupMetadata() override;

    static const std::string& prop_key();

    AcquisitionSettings& acquisitionSettings();
    const AcquisitionSettings& acquisitionSettings() const;
    NumericProperty<DateTime>& creationDate();
    const NumericProperty<DateTime>& creationDate() const;
    NumericProperty<double>& wellVolume();
    const NumericProperty<double>& wellVolume() const;
    NumericProperty<double>& gridscanOverlap();
    const NumericProperty<double>& gridscanOverlap() const;
    SimpleProperty<std::string>& userNotes();
    const SimpleProperty<std::string>& userNotes() const;
    AutoExtractOptions& autoextractOptions();
    const AutoExtractOptions& autoextractOptions() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::SetupMetadata)
