#include <devices/testing/TestMicroscope.h>

#include "DeviceThreadCall.h"
#include "impls/Morvane_P.h"

#include <devices/UserErrors.h>
#include <devices/support/ICalibrationHelper.h>
#include <devices/state/HardwareAbstraction.h>
#include <devices/state/HoloOneState.h>
#include <devices/state/FluoOne.h>
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/HardwareAutofocusState.h>
#include <devices/state/SensitivityCalibration.h>
#include <devices/state/calibration/CalibrationCheckingState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/FullCalibrationState.h>
#include <foundation/ThreadUtils.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>

#include <future>
#include <stdexcept>

namespace zv::devices::test {

TestMicroscope::TestMicroscope(const zv::appConfig::AppConfig& config) : Morvane(config)
{
    d->setupStateMachine();
    const auto recordStart = [this](calibration::CalibId id) {
        std::lock_guard lock(m_mutex);
        m_calibrationStarts.push_back(id);
    };
    connectCalibration(d->fullCalibration, recordStart);
    connectCalibration(d->calibrationChecking, recordStart);
    connectCalibration(d->calibrationFromExisting, recordStart);
}

TestMicroscope::~TestMicroscope()
{
    close();
}

void TestMicroscope::start()
{
    zv::safeMoveToThread(this, d->thread);
    d->startStateMachine();
}

void TestMicroscope::close()
{
    if (d->thread == nullptr) {
        return;
    }
    if (thread() != QThread::currentThread()) {
        QThread* caller = QThread::currentThread();
        std::promise<void> moved;
        d->runOnDeviceThread([this, caller, &moved] {
            zv::safeMoveToThread(this, caller);
            moved.set_value();
        });
        if (moved.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            throw std::runtime_error("the device thread did not hand the microscope back");
        }
        // Qt hands the running timers of each moved object over in a call queued to this thread,
        // whose argument only that call frees: it runs now, before the shutdown deletes the objects
        // and their pending calls with them.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        for (QObject* child : findChildren<QObject*>())
            QCoreApplication::sendPostedEvents(child, QEvent::MetaCall);
    }
    d->shutdown(true);
}

void TestMicroscope::runAndWait(const std::function<void()>& call)
{
    runOnDeviceThreadAndWait(*d, call, std::chrono::seconds(60));
}

void TestMicroscope::finishOperation(QState* state)
{
    // The calibration procedures without a calibration helper end by themselves, at once.
    if (state == d->fullCalibration || state == d->calibrationFromExisting) {
        return;
    }
    // A single hologram set ends on a lost connection of its hardware.
    if (auto* holoOne = dynamic_cast<state::HoloOneState*>(state)) {
        runAndWait([holoOne] {
            emit holoOne->pimpl().calibrationHelper()->hardware()->connectionLost(ControlDisconnection());
        });
        return;
    }
    // Through the meta-methods, each in a turn of its own: a call through a signal's member pointer
    // crashes the address-sanitizer build.
    const auto emitSignal = [this](void (Morvane_P::*signal)()) {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        runAndWait([this, method] { method.invoke(d, Qt::DirectConnection); });
    };
    if (state == d->fluoShot) {
        emitSignal(&Morvane_P::fluoContinuousReady);
    }
    // The sensitivity calibration waits for the end of its first stage move before its snapshot.
    if (state == d->sensitivityCalibration) {
        runAndWait([this] { d->sensitivityCalibration->movementDone(); });
    }
    // The laser-spot autofocus ends on a capture time-out of its snapshot.
    if (state == d->hardwareAutofocus || state == d->hardwareAutofocusSnapshot || state == d->sensitivityCalibration) {
        emitSignal(&Morvane_P::hardwareAutofocusReady);
    }
    emitSignal(&Morvane_P::unexpectedTimeOut);
}

bool TestMicroscope::isIdle() const
{
    return d->isStateActive(d->idle);
}

void TestMicroscope::resetDevices(bool moveToPark)
{
    std::lock_guard lock(m_mutex);
    m_resets.push_back(moveToPark);
}

std::vector<bool> TestMicroscope::resets() const
{
    std::lock_guard lock(m_mutex);
    return m_resets;
}

std::vector<calibration::CalibId> TestMicroscope::calibrationStarts() const
{
    std::lock_guard lock(m_mutex);
    return m_calibrationStarts;
}

std::string TestMicroscope::wellplateUuid()
{
    std::string uuid;
    runAndWait([this, &uuid] {
        if (m_calibrationHelper) {
            uuid = m_calibrationHelper->wellplateUuid();
        }
    });
    return uuid;
}

void TestMicroscope::setCalibrationHelper(const std::shared_ptr<ICalibrationHelper>& helper)
{
    runAndWait([this, helper] { m_calibrationHelper = helper; });
}

} // namespace zv::devices::test
