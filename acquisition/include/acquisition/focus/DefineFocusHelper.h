#pragma once

// The define-focus workflow of the web interface: leads the stage from focus point to focus point
// of the plate's pattern, measures the focus the user confirms at each (with the hardware
// autofocus where the microscope has one, followed once by its sensitivity calibration), builds
// the focus model over the plate from the measured control points, previews every acquisition
// location in white light at its interpolated height and hands the FocusMap to the acquisition.
//
//   loadWellplate -> setParametrizedAreas -> pattern, stage to the first focus point
//   setFocus (per point) -> control point -> next point ... -> model built, done()
//   whiteLightPreview -> one whiteLightImage per location (model refined by the autofocus)
//   focusMap -> Api::startAcquiring
//
// Long steps run local event loops on the caller's thread; each ends when the microscope is idle
// again, when a device is lost, or after a generous time-out. While such a wait runs, calls that
// would replace the plate, the pattern or the model are refused with an error log
// (cancelWhiteLightPreview stays allowed). No call lets an exception out: a failure is logged and
// reported through focusDefined(LogicError, its text, the current location).
//
// Threads: the thread of the acquisition Api (the main thread); every call is made there.

#include <acquisition/FreeNavInfo.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace zv {
struct FocusMap;
class WellPlate;

/// The columns and rows that the focus locations leave without a control point (both empty:
/// valid).
struct InterpolationReport
{
    std::set<int> missingCols;
    std::set<int> missingRows;
};
} // namespace zv

namespace zv::acquisition {

class Api;
class DefineFocusHelper_P;
class FreeNavigation;
class ParametrizedAreaList;
class StageWrapper;

class DefineFocusHelper : public QObject
{
    Q_OBJECT
public:
    enum ErrorCode : int
    {
        Success = 0,
        SpotNotDetected = 1,
        LogicError = 2,
    };
    Q_ENUM(ErrorCode)

    using DistanceMicrometres = Quantity<_distance, double, std::micro>;

    /// All four must outlive the helper; wellplate is the holder shared with the web interface.
    DefineFocusHelper(Api& api, std::unique_ptr<zv::WellPlate>& wellplate, StageWrapper& stage,
                      FreeNavigation& freeNavigation, bool saveAutofocusImages);
    ~DefineFocusHelper() override;

    void loadWellplate(std::unique_ptr<zv::WellPlate>&& wellplate);
    void unloadWellplate();
    void setParametrizedAreas(const ParametrizedAreaList& areas);
    void resetParametrizedAreas();
    /// The user confirms that the current location is in focus.
    void setFocus();
    bool done() const;
    /// The number of focus points (0 without a pattern).
    std::size_t totalLocationsToDo() const;
    void moveToLocation(const zv::Location& location);
    bool moveZFocus(DistanceMicrometres z);
    bool moveToGridscan(unsigned gridscanSize, unsigned gridscanIndex);
    zv::Location currentLocation() const;
    void resetCurrentLocation();
    /// Without a model: focusDefined(LogicError, "Missing interpolator") and an empty report.
    zv::InterpolationReport validateFocusLocations(const zv::LocationList& addedLocations,
                                                   const zv::LocationList& removedLocations) const;
    void updateFocusLocations(const zv::LocationList& addedLocations, const zv::LocationList& removedLocations);

    /// true when every acquisition location was shown; the message tells a cancellation.
    std::pair<bool, std::string> whiteLightPreview();
    void cancelWhiteLightPreview();
    /// The modelled focus of every acquisition location the model covers; empty without a model.
    zv::FocusMap focusMap() const;
    /// "WL", "DAPI", "GFP", "OFP", "RFP": the focus offsets from refractive-index imaging, in um.
    QJsonObject focusDzVsRi();
    /// The control points' autofocus images as diagnostics, when kept.
    void dumpAFImages() const;

signals:
    void whiteLightImage(zv::framedata::WhiteLight image, zv::Location location, bool isFocusPoint, bool afSuccess);
    void focusDefined(zv::acquisition::DefineFocusHelper::ErrorCode errorCode, std::string message,
                      zv::Location location);
    void sensitivityCalibrationStarted();
    void sensitivityCalibrationFinished(bool success, QString message);

private:
    friend class DefineFocusHelper_P;
    DefineFocusHelper_P* d;
};

/// "Success", "SpotNotDetected", "LogicError"; another value logs "Unknown error code: <n>" and
/// gives "".
std::string str(DefineFocusHelper::ErrorCode code);

} // namespace zv::acquisition
