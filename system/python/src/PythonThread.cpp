/*
 * Runs one ZVSystem from construction to deletion on the thread itself. The camera SDK encloses
 * the system's life: it is initialised before the system is made and terminated after it is
 * deleted, on the failing path as on the normal one. Between onStarted and onFinished the thread's
 * event loop runs, and the system stays alive until onFinished has returned.
 */
#include "PythonThread.h"

#include <system/PythonCallbacks.h>
#include <system/ZVSystem.h>

#include <gui/GuiCallbacks.h>
#include <hardware/camera/sdk/ICameraSdk.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/SystemCameraSdk.h>
#include <logging/Logger.h>
#include <processing/backend/ComputeSetup.h>
#include <singleapplication/SingleApplication.h>
#include <zvtools/CallbacksRegistry.h>

#include <QCoreApplication>

#include <exception>
#include <string>

namespace zv::python {

Thread::Thread(devices::EmulationZvModel model, std::function<void(ZVSystem&)> onStarted,
               std::function<void()> onFinished, std::function<void(const std::string&)> onFailed)
    : QThread(nullptr), m_model(model), m_onStarted(std::move(onStarted)), m_onFinished(std::move(onFinished)),
      m_onFailed(std::move(onFailed))
{
}

Thread::~Thread() = default;

void Thread::run()
{
    auto log = logger::getLogger("System");
    const auto sdk = devices::systemCameraSdk();
    sdk->initialize();
    try {
        processing::setupCompute("System");
        QCoreApplication* application = QCoreApplication::instance();
        // Only a single-instance application knows of other instances: any other host is the primary.
        const auto* single = qobject_cast<SingleApplication*>(application);
        m_system = std::make_unique<ZVSystem>(single ? single->isPrimary() : true);
        if (application && application->inherits("QApplication"))
            m_system->callbacks().registerCallbacks(std::make_unique<gui::GuiCallbacks>());
        else
            m_system->callbacks().registerCallbacks(std::make_unique<system::PythonCallbacks>());
        m_system->initialize_device(m_model, true, devices::acceptAllZvModels, {});
    } catch (const std::exception& error) {
        const std::string reason = std::string("The system could not be started: ") + error.what();
        log->error("{}:{} {}", ZV_HERE, reason);
        // A system that was made but failed to initialise goes before the SDK does, so onFailed
        // runs with no system left. The return skips onStarted, the event loop and onFinished.
        m_system.reset();
        sdk->terminate();
        m_onFailed(reason);
        return;
    }
    m_onStarted(*m_system);
    exec();
    // Comes once exec has returned and before the reset, so the reference given to onStarted is
    // still valid while onFinished runs.
    m_onFinished();
    m_system.reset();
    sdk->terminate();
}

} // namespace zv::python
