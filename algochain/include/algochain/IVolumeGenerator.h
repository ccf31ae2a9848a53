#pragma once

// The driver of the main road: one hologram stack in, its refractive-index volume out. A run is
// synchronous; its signals are emitted on the calling thread (receivers on other threads get
// them queued). One run at a time per generator.

#include <definitions/BandPass1024.h>
#include <framestore/FrameKinds.h>
#include <planedata/PlaneData.h>

#include <QObject>

#include <tuple>
#include <vector>

namespace zv {

class IVolumeGenerator : public QObject
{
    Q_OBJECT

public:
    /// The last run's index volume and imaginary index volume (copies of the stored frames).
    virtual std::tuple<framedata::RIVol, framedata::ImagRIVol> getResult() const = 0;
    /// True while a run is under way.
    virtual bool processing() const = 0;
    /// Reconstructs the planes with the band-pass; emits nothing, read the result with getResult.
    virtual void run(const std::vector<PlaneData<unsigned char>>& planes, const BandPass1024& bandpass) = 0;
    /// The full reconstruction of a stack: progress marks, then resultReady.
    virtual void run(const framedata::HoloStack& stack) = 0;
    /// Digital refocus of the runs that start afterwards.
    virtual void enableDigitalRefocus(bool enable) = 0;

signals:
    void resultReady(const framedata::HoloStack& stack, const framedata::RIVol& vols);
    void progress(int percentage);
};

} // namespace zv
