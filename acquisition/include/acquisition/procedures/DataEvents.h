#pragma once

// What a procedure runner delivers to the state machine that drives it, as signals only.
// Emitted on the runner's thread.

#include <definitions/acquisition/Quality.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>

#include <QObject>

#include <chrono>
#include <cstddef>

namespace zv::acquisition::procedure {

class DataEvents : public QObject
{
    Q_OBJECT
public:
    DataEvents();
    ~DataEvents() override;

signals:
    /// Once per hologram set, before its first hologram.
    void newDataSet(const zv::Location& location, const std::chrono::duration<double>& timestamp, int gridscanIndex);
    void newFrameDataWhiteLightImage(const zv::framedata::WhiteLight& frame);
    /// The white-light image that documents a failed calibration or focus, to be stored.
    void newFrameDataWhiteLightImageToSave(const zv::framedata::WhiteLight& frame);
    void newFrameDataFluoImage(const zv::framedata::FluoImage& frame);
    void newFrameDataHardwareAutofocusImage(const zv::framedata::HardwareAutofocus& frame);
    void newFrameDataHolo(const zv::framedata::Hologram& frame);
    void hologramSetComplete(long long timestampMs);
    /// Every location failed its calibration or its focus.
    void stopAcquisitionPrematurely();
    /// The procedure has ended; emitted once.
    void acquisitionFinished();
    void newExtraImages(const zv::framedata::DevelStack& frame);
    void newCalibQuality(int cycle, const zv::Location& location, zv::CalibrationQuality quality);
    void newFocusQuality(int cycle, const zv::Location& location, int gridscanIndex, std::size_t gridscanCount,
                         zv::FocusQuality quality);
};

} // namespace zv::acquisition::procedure
