#pragma once

// Live access of scripts to the white-light and fluorescence images: the white light switched on
// and off with its latest image, one fluorescence shot with its parameters and latest image, and
// the continuous fluorescence set-up. Each object listens to one image signal through a
// connection it owns and ends; a script may subscribe its own callables to the same signals.
//
// Threads: the objects are used from the Python thread; the image handlers and the subscribed
// callables run on the thread that emits (the acquisition interface's). The latest image is
// kept in a slot shared with the handler and locked on both sides.

#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameKinds.h>

#include <pymodule/Pybind.h>

#include <QMetaObject>

#include <memory>
#include <mutex>
#include <optional>

namespace zv::acquisition {

class Api;

/// The latest frame that a handler on another thread stored.
template <typename Frame>
class ImageSlot
{
public:
    void store(const Frame& frame)
    {
        std::lock_guard lock(m_mutex);
        m_frame = frame;
    }
    bool hasImage() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame.has_value();
    }
    /// A copy; empty before the first frame.
    std::optional<Frame> latest() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Frame> m_frame;
};

class WhiteLightWrapper
{
public:
    /// Listens to the white-light images; does not switch the light.
    explicit WhiteLightWrapper(Api& api);
    /// A fresh object on the same interface: its own connection, no image.
    WhiteLightWrapper(const WhiteLightWrapper& other);
    WhiteLightWrapper& operator=(const WhiteLightWrapper&) = delete;
    ~WhiteLightWrapper();

    bool active() const;
    /// Switches the light and waits at most half a second for the change to show.
    void setActive(bool on);
    bool hasImage() const;
    std::optional<framedata::WhiteLight> image() const;
    QMetaObject::Connection connectNewImage(pybind11::function callable);

private:
    Api& m_api;
    std::shared_ptr<ImageSlot<framedata::WhiteLight>> m_latest;
    QMetaObject::Connection m_imageConnection;
};

class FluoShotWrapper
{
public:
    /// Listens to the fluorescence-shot images; the caller then starts the shot.
    FluoShotWrapper(Api& api, const FluoParameters& parameters);
    FluoShotWrapper(const FluoShotWrapper& other);
    FluoShotWrapper& operator=(const FluoShotWrapper&) = delete;
    ~FluoShotWrapper();

    const FluoParameters& params() const { return m_shotParams; }
    bool hasImage() const;
    std::optional<framedata::FluoImage> image() const;
    QMetaObject::Connection connectNewImage(pybind11::function callable);

private:
    Api& m_api;
    FluoParameters m_shotParams;
    std::shared_ptr<ImageSlot<framedata::FluoImage>> m_latest;
    QMetaObject::Connection m_imageConnection;
};

class FluoSetupWrapper
{
public:
    explicit FluoSetupWrapper(Api& api) : m_api(api) {}

    /// Starts the set-up, or gives the running one new parameters.
    void start(const FluoParameters& parameters);
    void stop();
    QMetaObject::Connection connectNewImage(pybind11::function callable);

private:
    Api& m_api;
};

} // namespace zv::acquisition
