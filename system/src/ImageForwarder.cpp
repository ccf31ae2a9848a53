/*
 * Passes the calls of an acquisition on to a target that can be exchanged, and relays the target's
 * writeError as its own signal. Callers and listeners can thus keep hold of one object while the
 * target behind it changes. One connection is held at a time, always to the current target, which
 * is kept as a plain pointer and not owned.
 */
#include <system/ImageForwarder.h>

namespace zv::system {

// The target must outlive its use here, until setTarget replaces it or the forwarder is gone.
ImageForwarder::ImageForwarder(framedata::IImageDispatcher& target) : m_target(&target)
{
    m_writeErrors = connect(m_target, &IImageDispatcher::writeError, this, &IImageDispatcher::writeError);
}

ImageForwarder::~ImageForwarder()
{
    disconnect(m_writeErrors);
}

void ImageForwarder::setTarget(framedata::IImageDispatcher& target)
{
    if (&target == m_target)
        return;
    // Cut before the handle is overwritten: after a change from A to B, an error of A would
    // otherwise still be relayed, with no handle left to disconnect it.
    disconnect(m_writeErrors);
    m_target = &target;
    m_writeErrors = connect(m_target, &IImageDispatcher::writeError, this, &IImageDispatcher::writeError);
}

bool ImageForwarder::start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                           const AlgorithmSettings& algorithmSettings,
                           const HardwareAutofocusSettings& autofocusSettings)
{
    return m_target->start(microscope, setup, algorithmSettings, autofocusSettings);
}

// Goes to the target of this moment: after a setTarget since start, the new target gets the
// finish, not the one that was started.
void ImageForwarder::finish(bool failed)
{
    m_target->finish(failed);
}

// Like the other overloads, returns the target's own promise, so its result or rejection reaches
// the caller unchanged.
QtPromise::QPromise<void> ImageForwarder::dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                                   std::size_t nbGridscans, FocusQuality quality)
{
    return m_target->dispatch(cycleNumber, location, gridscanIndex, nbGridscans, quality);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(int cycleNumber, const Location& location,
                                                   CalibrationQuality quality)
{
    return m_target->dispatch(cycleNumber, location, quality);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(const framedata::DevelStack& stack)
{
    return m_target->dispatch(stack);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(const framedata::HoloStack& stack, bool withVolume)
{
    return m_target->dispatch(stack, withVolume);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(const framedata::WhiteLight& image)
{
    return m_target->dispatch(image);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(const framedata::FluoImage& image)
{
    return m_target->dispatch(image);
}

QtPromise::QPromise<void> ImageForwarder::dispatch(const framedata::RIVol& volume)
{
    return m_target->dispatch(volume);
}

} // namespace zv::system
