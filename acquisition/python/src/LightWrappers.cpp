#include "LightWrappers.h"

#include "ApiThread.h"

#include <acquisition/Api.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/WhiteLightState.h>

#include <pymodule/Future.h>
#include <pymodule/Subscription.h>

#include <chrono>

namespace zv::acquisition {

namespace {

using python::onThreadOf;

QMetaObject::Connection storeWhiteLight(const WhiteLightState* state,
                                        const std::shared_ptr<ImageSlot<framedata::WhiteLight>>& slot)
{
    return QObject::connect(
        state, &WhiteLightState::newWhiteLightImage, state,
        [slot](const framedata::WhiteLight& image) { slot->store(image); }, Qt::DirectConnection);
}

QMetaObject::Connection storeFluoShot(const FluoShotState* state,
                                      const std::shared_ptr<ImageSlot<framedata::FluoImage>>& slot)
{
    return QObject::connect(
        state, &FluoShotState::fluoImage, state, [slot](const framedata::FluoImage& image) { slot->store(image); },
        Qt::DirectConnection);
}

} // namespace

// ---- WhiteLight ----

WhiteLightWrapper::WhiteLightWrapper(Api& api)
    : m_api(api), m_latest(std::make_shared<ImageSlot<framedata::WhiteLight>>()),
      m_imageConnection(storeWhiteLight(api.whiteLightState(), m_latest))
{
}

WhiteLightWrapper::WhiteLightWrapper(const WhiteLightWrapper& other) : WhiteLightWrapper(other.m_api) {}

WhiteLightWrapper::~WhiteLightWrapper()
{
    QObject::disconnect(m_imageConnection);
}

bool WhiteLightWrapper::active() const
{
    const WhiteLightState* state = m_api.whiteLightState();
    return onThreadOf(m_api, [state] { return state->active(); });
}

void WhiteLightWrapper::setActive(bool on)
{
    const WhiteLightState* state = m_api.whiteLightState();
    const bool current = onThreadOf(m_api, [state] { return state->active(); });
    if (on == current)
        return;
    const auto future = zv::python::makeFuture("White Light");
    // Connected before the request, so that a change that shows at once is not missed.
    QMetaObject::Connection change;
    if (current) {
        change = QObject::connect(
            &m_api, &Api::activityChanged, state,
            [future](Activity activity, bool begun) {
                if (activity == Activity::WhiteLight && !begun)
                    future->setReady();
            },
            Qt::DirectConnection);
        onThreadOf(m_api, [this] { m_api.stopWhiteLight(); });
    } else {
        change = QObject::connect(
            state, &WhiteLightState::newWhiteLightImage, state,
            [future](const framedata::WhiteLight&) { future->setReady(); }, Qt::DirectConnection);
        onThreadOf(m_api, [this] { m_api.startWhiteLight(); });
    }
    {
        // The interface's handlers may need the interpreter lock meanwhile.
        pybind11::gil_scoped_release release;
        future->wait(std::chrono::duration<double>(0.5));
    }
    QObject::disconnect(change);
}

bool WhiteLightWrapper::hasImage() const
{
    return m_latest->hasImage();
}

std::optional<framedata::WhiteLight> WhiteLightWrapper::image() const
{
    return m_latest->latest();
}

QMetaObject::Connection WhiteLightWrapper::connectNewImage(pybind11::function callable)
{
    return zv::python::subscribe<1>(m_api.whiteLightState(), &WhiteLightState::newWhiteLightImage, std::move(callable));
}

// ---- FluoShot ----

FluoShotWrapper::FluoShotWrapper(Api& api, const FluoParameters& parameters)
    : m_api(api), m_shotParams(parameters), m_latest(std::make_shared<ImageSlot<framedata::FluoImage>>()),
      m_imageConnection(storeFluoShot(api.fluoShotState(), m_latest))
{
}

FluoShotWrapper::FluoShotWrapper(const FluoShotWrapper& other) : FluoShotWrapper(other.m_api, other.m_shotParams) {}

FluoShotWrapper::~FluoShotWrapper()
{
    QObject::disconnect(m_imageConnection);
}

bool FluoShotWrapper::hasImage() const
{
    return m_latest->hasImage();
}

std::optional<framedata::FluoImage> FluoShotWrapper::image() const
{
    return m_latest->latest();
}

QMetaObject::Connection FluoShotWrapper::connectNewImage(pybind11::function callable)
{
    return zv::python::subscribe<1>(m_api.fluoShotState(), &FluoShotState::fluoImage, std::move(callable));
}

// ---- FluoSetup ----

void FluoSetupWrapper::start(const FluoParameters& parameters)
{
    onThreadOf(m_api, [&] {
        if (m_api.fluoSetupState()->active())
            m_api.updateFluoParameters(parameters);
        else
            m_api.startFluoSetup(parameters);
    });
}

void FluoSetupWrapper::stop()
{
    onThreadOf(m_api, [this] { m_api.stopFluoSetup(); });
}

QMetaObject::Connection FluoSetupWrapper::connectNewImage(pybind11::function callable)
{
    return zv::python::subscribe<1>(m_api.fluoSetupState(), &FluoSetupState::newFluoImage, std::move(callable));
}

} // namespace zv::acquisition
