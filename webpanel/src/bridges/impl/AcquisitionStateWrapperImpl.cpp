#include "AcquisitionStateWrapperImpl.h"

#include "webpanel/QJsonSerializer.h"

#include <definitions/FrameIdentifier.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>

#include <utility>

namespace zv::webpanel::widgets {

namespace {

QString whiteLightType(const zv::framedata::WhiteLight&)
{
    return QStringLiteral("WL");
}

/// The display name of the frame's channel ("DAPI", "FITC", "TRITC", "Cy5").
QString fluorescenceType(const zv::framedata::FluoImage& image)
{
    const zv::FluoChannel channel = zv::fluoChannelFromString(image.annotations().params().channel().value());
    return QString::fromStdString(zv::fluoChannelDisplayName(channel));
}

QString volumeType(const zv::framedata::RIVol&)
{
    return QStringLiteral("RI");
}

} // namespace

AcquisitionStateWrapper::Impl::Impl(zv::acquisition::AcquisitionState& state, zv::framedata::IImageDispatcher& forward,
                                    zv::storage::OpenedFilesCoordinator& coordinator, NewImage newImage,
                                    Quality calibrationQuality, Quality focusQuality)
    : m_state(state), m_forward(forward), m_coordinator(coordinator), m_newImage(std::move(newImage)),
      m_calibrationQuality(std::move(calibrationQuality)), m_focusQuality(std::move(focusQuality)),
      m_liveness(std::make_shared<Liveness>())
{
}

AcquisitionStateWrapper::Impl::~Impl()
{
    const std::lock_guard lock(m_liveness->mutex);
    m_liveness->alive = false;
}

bool AcquisitionStateWrapper::Impl::start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                                          const AlgorithmSettings& algorithmSettings,
                                          const HardwareAutofocusSettings& autofocusSettings)
{
    return m_forward.start(microscope, setup, algorithmSettings, autofocusSettings);
}

void AcquisitionStateWrapper::Impl::finish(bool failed)
{
    m_forward.finish(failed);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(int cycleNumber, const Location& location,
                                                                  int gridscanIndex, std::size_t nbGridscans,
                                                                  FocusQuality quality)
{
    // A location scanned as a grid reports one quality, at its last position, unless one failed.
    const bool lastPosition = gridscanIndex >= 0 && static_cast<std::size_t>(gridscanIndex) + 1 == nbGridscans;
    if (quality == FocusQuality::Failed || gridscanIndex == -1 || lastPosition) {
        m_focusQuality(cycleNumber, propertyToQJson(location),
                       QString::fromStdString(zv::focusQualityToString(quality)));
    }
    return m_forward.dispatch(cycleNumber, location, gridscanIndex, nbGridscans, quality);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(int cycleNumber, const Location& location,
                                                                  CalibrationQuality quality)
{
    m_calibrationQuality(cycleNumber, propertyToQJson(location),
                         QString::fromStdString(zv::calibQualityToString(quality)));
    return m_forward.dispatch(cycleNumber, location, quality);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(const zv::framedata::DevelStack& stack)
{
    return m_forward.dispatch(stack);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(const zv::framedata::HoloStack& stack,
                                                                  bool withVolume)
{
    return m_forward.dispatch(stack, withVolume);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(const zv::framedata::WhiteLight& image)
{
    return forwardThenTell(image, &whiteLightType);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(const zv::framedata::FluoImage& image)
{
    return forwardThenTell(image, &fluorescenceType);
}

QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::dispatch(const zv::framedata::RIVol& volume)
{
    return forwardThenTell(volume, &volumeType);
}

template <class Frame>
QtPromise::QPromise<void> AcquisitionStateWrapper::Impl::forwardThenTell(const Frame& frame,
                                                                         QString (*contentType)(const Frame&))
{
    const QtPromise::QPromise<void> forwarded = m_forward.dispatch(frame);
    // The copy shares the frame's elements; only its record is copied.
    return forwarded.then([liveness = std::weak_ptr<Liveness>(m_liveness), this, frame, contentType] {
        const std::shared_ptr<Liveness> token = liveness.lock();
        if (!token)
            return;
        const std::lock_guard lock(token->mutex);
        if (!token->alive)
            return;
        const auto& annotations = frame.annotations();
        const zv::FrameIdentifier identifier(zv::CycleId(annotations.cycleNumber().value()), annotations.location(),
                                             annotations.gridscanIndex().value());
        m_newImage(identifier, contentType(frame));
    });
}

} // namespace zv::webpanel::widgets
