#pragma once

// The one way an acquisition hands over what it produces (frames, focus and calibration
// qualities) to whoever consumes it: storage, the image forwarder of the system layer, views.
// Expected order: start, any number of dispatch calls, finish. Each dispatch answers with a
// promise that settles once the item has been handled (for storage: written); the item may be
// handled after the call returns. A dispatcher that keeps a frame keeps a copy (the elements are
// shared). The interface takes no lock and says nothing of threads: implementations working on
// other threads report through the promises and writeError.

#include <framestore/FrameKinds.h>

#include <qtpromise/QPromise.h>

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace zv {

class Location;
class MicroscopeDescription;
class SetupMetadata;
struct AlgorithmSettings;
class HardwareAutofocusSettings;
// The quality enumerations belong to the definitions library; declared here by their
// underlying type so that this interface does not depend on where they are defined.
enum class FocusQuality : std::int32_t;
enum class CalibrationQuality : std::int32_t;

namespace framedata {

class IImageDispatcher : public QObject
{
    Q_OBJECT

public:
    IImageDispatcher() : QObject(nullptr) {}

    /// An acquisition begins; true when the dispatcher is ready to receive.
    virtual bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                       const AlgorithmSettings& algorithmSettings,
                       const HardwareAutofocusSettings& autofocusSettings) = 0;
    /// The acquisition has ended (failed: it did not complete).
    virtual void finish(bool failed) = 0;

    /// The focus quality of one grid-scan position of one location in one cycle.
    virtual QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                               std::size_t nbGridscans, FocusQuality quality) = 0;
    /// The calibration quality of one location in one cycle.
    virtual QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location,
                                               CalibrationQuality quality) = 0;
    virtual QtPromise::QPromise<void> dispatch(const DevelStack& stack) = 0;
    /// withVolume: the stack from which a volume was just reconstructed (dispatched right before
    /// it); false for a stack dispatched on its own.
    virtual QtPromise::QPromise<void> dispatch(const HoloStack& stack, bool withVolume) = 0;
    virtual QtPromise::QPromise<void> dispatch(const WhiteLight& image) = 0;
    virtual QtPromise::QPromise<void> dispatch(const FluoImage& image) = 0;
    virtual QtPromise::QPromise<void> dispatch(const RIVol& volume) = 0;

signals:
    /// Writing failed; the text is meant for the user.
    void writeError(QString);
};

} // namespace framedata
} // namespace zv
