#pragma once

// The dispatcher the acquisition talks to for its whole life: every call goes, unchanged, to one
// target that can be replaced later (the storage dispatcher first, a window's dispatcher once that
// window exists). The forwarder adds, filters and copies nothing; a promise comes back as the
// target returned it. The target's writeError is passed on as the forwarder's own, so that a
// failed write reaches whoever follows the forwarder; setTarget moves that connection along.
//
// Threads: the forwarded calls may come from any thread; setTarget runs on the forwarder's thread
// while no acquisition runs (target is a plain pointer). The forwarder never owns its target,
// which must outlive the calls forwarded to it.

#include <framestore/IImageDispatcher.h>

#include <QMetaObject>

namespace zv::system {

class ImageForwarder : public framedata::IImageDispatcher
{
public:
    explicit ImageForwarder(framedata::IImageDispatcher& target);
    ~ImageForwarder() override;
    ImageForwarder(const ImageForwarder&) = delete;
    ImageForwarder& operator=(const ImageForwarder&) = delete;

    /// The next forwarded call goes to target; the old one receives nothing more from here.
    void setTarget(framedata::IImageDispatcher& target);

    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& autofocusSettings) override;
    void finish(bool failed) override;
    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                       std::size_t nbGridscans, FocusQuality quality) override;
    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, CalibrationQuality quality) override;
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack& stack) override;
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& stack, bool withVolume) override;
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight& image) override;
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage& image) override;
    QtPromise::QPromise<void> dispatch(const framedata::RIVol& volume) override;

private:
    framedata::IImageDispatcher* m_target;
    QMetaObject::Connection m_writeErrors;
};

} // namespace zv::system
