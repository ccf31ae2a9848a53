#pragma once

#include "definitions/acquisition/ParametrizedArea.h"
#include "definitions/fluo/FluoParameters.h"
#include "definitions/stage/LocationList.h"
#include "definitions/stage/WellPlate.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>
#include <zvtools/Exception.h>

#include <QMetaType>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zv {

/// One acquisition as the user asked for it: time points, mounting medium, flags, result file,
/// plate, explicit locations and acquisition areas.
class AcquisitionSettings : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    /// The settings are not those of a single-location archive.
    struct UpdateVolFromXvolException : public Exception
    {
        explicit UpdateVolFromXvolException(const std::string& message) : Exception(message) {}
        UpdateVolFromXvolException(const UpdateVolFromXvolException& other) = default;
        void raise() const override { throw *this; }
        UpdateVolFromXvolException* clone() const override { return new UpdateVolFromXvolException(*this); }
    };

    AcquisitionSettings(Seconds measurementPeriod, int measurementNumber, int lastKnownCycle,
                        const std::string& mountingMediumName, RIType mountingMediumRI, bool forceCalibration,
                        const boost::filesystem::path& savePath, const LocationList& locations,
                        const WellPlate& wellplate, bool doAutofocus, const acquisition::ParametrizedAreaList& areas);
    /// One area with unset corners holding the fluorescence list; no location, a default plate.
    AcquisitionSettings(Seconds measurementPeriod, int measurementNumber, int lastKnownCycle, int riFireEach,
                        const std::string& mountingMediumName, RIType mountingMediumRI, bool forceCalibration,
                        const FluoParametersList& fluoConfiguration, const boost::filesystem::path& savePath);
    /// Reads a stored group, also its older forms (a text "save_path", a period in int ms).
    explicit AcquisitionSettings(const GroupProperty& group);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    AcquisitionSettings();
    AcquisitionSettings(const AcquisitionSettings& other);
    /// Copies of the other's children; this record keeps its names.
    AcquisitionSettings& operator=(const AcquisitionSettings& other);
    ~AcquisitionSettings() override;

    static const std::string& prop_key();
    /// What no acquisition can be set up with: with more than one measurement, a measurementPeriod
    /// below 0 s or not finite (0 s is the continuous recording; a single measurement has no period,
    /// which single shots leave negative), a measurementNumber other than a count or -1 (until
    /// stopped), a mountingMediumRI below 1 or not finite; zv::ValidationError naming the property,
    /// logged. The constructors take any values, as records read back or
    /// derived from stored ones hold them; callers that make new settings from a user's values
    /// (the Python module) check them here first.
    static void checkNewValues(Seconds measurementPeriod, int measurementNumber, RIType mountingMediumRI);
    /// The measurementPeriod part of checkNewValues, for the start of an acquisition.
    static void checkMeasurementPeriod(Seconds measurementPeriod, int measurementNumber);

    NumericProperty<Seconds>& measurementPeriod();
    const NumericProperty<Seconds>& measurementPeriod() const;
    NumericProperty<int>& measurementNumber();
    const NumericProperty<int>& measurementNumber() const;
    NumericProperty<int>& lastKnownCycle();
    const NumericProperty<int>& lastKnownCycle() const;
    SimpleProperty<std::string>& mountingMediumName();
    const SimpleProperty<std::string>& mountingMediumName() const;
    NumericProperty<RIType>& mountingMediumRI();
    const NumericProperty<RIType>& mountingMediumRI() const;
    SimpleProperty<bool>& forceCalibration();
    const SimpleProperty<bool>& forceCalibration() const;
    SimpleProperty<boost::filesystem::path>& savePath();
    const SimpleProperty<boost::filesystem::path>& savePath() const;
    LocationList& locations();
    const LocationList& locations() const;
    WellPlate& wellplate();
    const WellPlate& wellplate() const;
    SimpleProperty<bool>& doAutofocus();
    const SimpleProperty<bool>& doAutofocus() const;
    acquisition::ParametrizedAreaList& areas();
    const acquisition::ParametrizedAreaList& areas() const;

    /// Fewer than two explicit locations.
    bool hasSingleLocation() const;

    /// Turns the settings of a single-location archive into the multi-location form: one location
    /// in well A1, the area named after the archive and anchored there, the one-dish plate, the
    /// archive path and frame count. A failing call may leave the record partly changed.
    void updateVolToXvol(const boost::filesystem::path& volPath, std::size_t frameCount);

    std::shared_ptr<Property> clone() const override;
};

/// -0.001 s period, endless, medium "water" (1.33), save path "nowhere", one global-like area.
AcquisitionSettings defaultAcquisitionSettings();

} // namespace zv

Q_DECLARE_METATYPE(zv::AcquisitionSettings)
