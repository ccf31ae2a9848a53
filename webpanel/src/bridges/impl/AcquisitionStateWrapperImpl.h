#pragma once

// The acquiring-state wrapper's private part: an image dispatcher in front of another one. Every
// call is forwarded unchanged; calibration qualities, and focus qualities that end a location or
// failed, are told before the forward; white-light images, fluorescence images and volumes are
// told once the forwarded dispatch has been fulfilled, from a continuation in the dispatching
// thread's event loop.
//
// A continuation may still be pending when the dispatcher is destroyed: it holds a liveness token
// rather than the dispatcher, and does nothing once the dispatcher is gone.

#include <webpanel/bridges/AcquisitionStateWrapper.h>

#include <framestore/IImageDispatcher.h>

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace zv::webpanel::widgets {

class AcquisitionStateWrapper::Impl : public zv::framedata::IImageDispatcher
{
public:
    using NewImage = std::function<void(const zv::FrameIdentifier&, const QString&)>;
    using Quality = std::function<void(int, const QJsonObject&, const QString&)>;

    /// state, forward and coordinator must outlive this dispatcher.
    Impl(zv::acquisition::AcquisitionState& state, zv::framedata::IImageDispatcher& forward,
         zv::storage::OpenedFilesCoordinator& coordinator, NewImage newImage, Quality calibrationQuality,
         Quality focusQuality);
    /// Pending continuations do nothing from here on; one running now is waited for.
    ~Impl() override;

    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& autofocusSettings) override;
    void finish(bool failed) override;
    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                       std::size_t nbGridscans, FocusQuality quality) override;
    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, CalibrationQuality quality) override;
    QtPromise::QPromise<void> dispatch(const zv::framedata::DevelStack& stack) override;
    QtPromise::QPromise<void> dispatch(const zv::framedata::HoloStack& stack, bool withVolume) override;
    QtPromise::QPromise<void> dispatch(const zv::framedata::WhiteLight& image) override;
    QtPromise::QPromise<void> dispatch(const zv::framedata::FluoImage& image) override;
    QtPromise::QPromise<void> dispatch(const zv::framedata::RIVol& volume) override;

    zv::acquisition::AcquisitionState& state() const { return m_state; }
    zv::storage::OpenedFilesCoordinator& coordinator() const { return m_coordinator; }

private:
    /// What a continuation holds: whether the dispatcher still lives, under the lock that its
    /// destructor takes.
    struct Liveness
    {
        std::recursive_mutex mutex;
        bool alive = true;
    };

    template <class Frame>
    QtPromise::QPromise<void> forwardThenTell(const Frame& frame, QString (*contentType)(const Frame&));

    zv::acquisition::AcquisitionState& m_state;
    zv::framedata::IImageDispatcher& m_forward;
    zv::storage::OpenedFilesCoordinator& m_coordinator;
    NewImage m_newImage;
    Quality m_calibrationQuality;
    Quality m_focusQuality;
    std::shared_ptr<Liveness> m_liveness;
};

} // namespace zv::webpanel::widgets
