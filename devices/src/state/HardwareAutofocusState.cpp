#include "devices/state/HardwareAutofocusState.h"

#include "devices/LogAndThrow.h"
#include "impls/Morvane_P.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"

#include <framestore/processing/LaserSpotDetection.h>
#include <logging/Logger.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <QMetaType>
#include <QSignalTransition>
#include <QStateMachine>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace zv::devices::state {

namespace {

constexpr double minimumSensitivity = 0.0001;

void registerReferenceType()
{
    // The start request carries the reference through the machine's signal events (and queued
    // connections), which look the type up by these names.
    static const bool registered = [] {
        qRegisterMetaType<FocusInfo::Coordinates>("FocusInfo::Coordinates");
        qRegisterMetaType<FocusInfo::Coordinates>("zv::FocusInfo::Coordinates");
        return true;
    }();
    (void)registered;
}

} // namespace

HardwareAutofocusState::HardwareAutofocusState(QState* parent)
    : BaseHardwareAutofocusState(QStringLiteral("hardwareAutofocus"), parent)
{
    registerReferenceType();
}

HardwareAutofocusState::~HardwareAutofocusState() = default;

void HardwareAutofocusState::setup(Morvane_P& p)
{
    BaseHardwareAutofocusState::setup(p);
    m_p = &p;
    HardwareAutofocusSnapshotState* snapshot = snapshotState();
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* processing = new TraceableState(QStringLiteral("processing"), this);
    auto* finished = new TraceableFinalState(QStringLiteral("finished"), this);
    auto* errorFinish = new TraceableFinalState(QStringLiteral("errorFinish"), this);
    auto* abortedFinish = new TraceableFinalState(QStringLiteral("aborted"), this);
    setInitialState(initializing);

    connect(initializing, &QState::entered, this, &HardwareAutofocusState::initialize);
    connect(processing, &QState::entered, this, &HardwareAutofocusState::process);
    connect(errorFinish, &QState::entered, this, &HardwareAutofocusState::finishedWithError);
    connect(abortedFinish, &QState::entered, this, [this] {
        m_aborted = true;
        zv::logger::getLogger("Devices")->info("{}:{} Hardware autofocus aborted", ZV_HERE);
        emit aborted();
    });
    // From any step: the snapshot waits for images the end of its acquisition stops (the camera is
    // switched off), and a microscope held in the autofocus takes no request of the next run.
    // Internal: the state is not left and entered again, which would read the abort as a start.
    auto* abort = addTransition(&p, &Morvane_P::operationAbortRequested, abortedFinish);
    abort->setTransitionType(QAbstractTransition::InternalTransition);

    initializing->addTransition(this, &HardwareAutofocusState::initialized, snapshot);
    initializing->addTransition(this, &HardwareAutofocusState::error, errorFinish);
    // The snapshot's error signals are emitted on entering its final state, before its finished.
    snapshot->addTransition(snapshot, &HardwareAutofocusSnapshotState::exitCameraStartCaptureError, errorFinish);
    snapshot->addTransition(snapshot, &HardwareAutofocusSnapshotState::exitImageError, errorFinish);
    snapshot->addTransition(snapshot, &QState::finished, processing);
    processing->addTransition(this, &HardwareAutofocusState::startNewIteration, snapshot);
    processing->addTransition(this, &HardwareAutofocusState::success, finished);
    processing->addTransition(this, &HardwareAutofocusState::error, errorFinish);

    connect(snapshot, &HardwareAutofocusSnapshotState::hardwareAutofocusImage, this,
            [this](const AutofocusSensitivity& sensitivity, const PlaneData<unsigned char>& image) {
                emit newImage(sensitivity, m_iteration, image);
            });
    m_settings = p.laserSettings;
}

void HardwareAutofocusState::onEntry(QEvent* event)
{
    TraceableState::onEntry(event);
    m_aborted = false;
    m_reference.reset();
    m_entryError.reset();
    // A wrong entry is a wiring fault; it is reported when "initializing" is entered, not thrown
    // out of the machine's handler.
    try {
        if (event == nullptr || event->type() != QEvent::StateMachineSignal) {
            logAndThrow<zv::LogicError>(ZV_HERE,
                                        "Transition for this object should only be triggered by the state machine");
        }
        const auto* signal = static_cast<QStateMachine::SignalEvent*>(event);
        const QList<QVariant> arguments = signal->arguments(); // a copy: the event returns it by value
        if (arguments.size() != 1) {
            logAndThrow<zv::LogicError>(ZV_HERE, "Transition signal expects exactly one parameters");
        }
        const QVariant& argument = arguments.front();
        if (argument.canConvert<FocusInfo::Coordinates>()) {
            m_reference = std::make_unique<FocusInfo::Coordinates>(argument.value<FocusInfo::Coordinates>());
        } else {
            zv::logger::getLogger("Devices")->error("{}:{} Expecting FocusInfo::Coordinates as argument, got: {}",
                                                    ZV_HERE, argument.typeName() ? argument.typeName() : "none");
        }
    } catch (const std::exception& e) {
        m_entryError = e.what();
    }
}

void HardwareAutofocusState::initialize()
{
    m_iteration = 1;
    m_lastDisplacement = 0.0;
    if (m_entryError) {
        if (m_p != nullptr) {
            m_p->reportUnexpected(*m_entryError);
        }
        emit error();
        return;
    }
    if (m_reference && m_reference->has_value()) {
        emit initialized();
        return;
    }
    zv::logger::getLogger("Devices")->error("{}:{} No valid reference for the HW AF spot.", ZV_HERE);
    emit error();
}

HardwareAutofocusState::Displacement HardwareAutofocusState::displacement(const AutofocusSensitivity& sensitivity,
                                                                          double spotX, double spotY, double referenceX,
                                                                          double referenceY, int rows, int columns)
{
    auto log = zv::logger::getLogger("Devices");
    const double s = sensitivity.sensitivity;
    // Also refuses a sensitivity that is not a number, which would move the stage by NaN.
    if (!(s >= minimumSensitivity) || !std::isfinite(s)) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, fmt::format("Wrong sensitivity value: {}", s));
    }
    const double ax = sensitivity.axisX;
    const double ay = sensitivity.axisY;
    const double n = std::sqrt(ay * ay + ax * ax);
    // A null or non-finite axis has no direction to move along.
    if (!(n > 0.0) || !std::isfinite(n)) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, fmt::format("Wrong sensitivity axis: ({}, {})", ax, ay));
    }
    const double k = 1.0 / (n * s);
    Displacement result;
    result.computed = -k * ((spotX - referenceX) * ax + (spotY - referenceY) * ay);
    log->debug("{}:{} Computed delta_z={} um with sensitivity={} and axis=({}, {})", ZV_HERE, result.computed, s,
               ax / n, ay / n);
    const double limit = std::abs((rows * ax + columns * ay) * (k * 0.5));
    result.used = std::clamp(result.computed, -limit, limit);
    result.clamped = result.used != result.computed;
    if (result.clamped) {
        log->warn("{}:{} Displacement clamped from {} to {}", ZV_HERE, result.computed, result.used);
    }
    return result;
}

void HardwareAutofocusState::processLastImage()
{
    auto log = zv::logger::getLogger("Devices");
    const auto& last = lastImage();
    if (!last) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "No image was acquired");
    }
    const PlaneData<unsigned char>& image = last->image;
    const memory::UnmanagedConstArray<unsigned char, 2> view(
        {static_cast<std::size_t>(std::max(image.height(), 0)), static_cast<std::size_t>(std::max(image.width(), 0))},
        image.data());
    const auto spot = framedata::detectLaserSpot(view, {m_settings.gaussianBlurSigmaX, m_settings.gaussianBlurSigmaY},
                                                 static_cast<double>(m_settings.minSpotDiameter),
                                                 static_cast<double>(m_settings.minSpotIntensity), nullptr, false);
    if (!spot) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "No spot could be detected.");
    }
    if (!m_reference) {
        throw std::bad_optional_access();
    }
    const auto& reference = m_reference->value();
    log->debug("{}:{} Detected spot at: ({}, {}) vs reference at ({}, {})", ZV_HERE, spot->x, spot->y, reference.first,
               reference.second);
    const Displacement moved = displacement(last->sensitivity, spot->x, spot->y, reference.first, reference.second,
                                            image.height(), image.width());
    const double v = moved.used;
    log->debug("{}:{} HWAF iteration {}: moveStageZ by {} um", ZV_HERE, m_iteration, v);
    const double criterion = m_settings.minStageDisplacement;
    if (-criterion < v && v < criterion) {
        log->debug("{}:{} minDeltaZ criterion reached (|{}| < {}), stopping here", ZV_HERE, v, criterion);
        emit success();
        return;
    }
    m_lastDisplacement = v;
    emit moveStageZ(zv::Distance(v / 1000000.0));
}

void HardwareAutofocusState::process()
{
    const bool processed = runGuarded([this] { processLastImage(); });
    if (!processed) {
        emit error();
    }
    lastImage().reset();
}

void HardwareAutofocusState::movementDone()
{
    // The stop of a move asked before an abort ended the autofocus: nothing is left to iterate,
    // and no outcome is told to whoever asks next.
    if (m_aborted) {
        return;
    }
    ++m_iteration;
    if (static_cast<std::int64_t>(m_iteration) > static_cast<std::int64_t>(m_settings.maxIterations)) {
        // The last move was not checked by another image: the criterion was never met.
        zv::logger::getLogger("Devices")->warn(
            "{}:{} HWAF did not converge within {} iterations; last displacement {} um", ZV_HERE,
            m_settings.maxIterations, m_lastDisplacement);
        emit notConverged(zv::Distance(m_lastDisplacement / 1000000.0));
        emit success();
        return;
    }
    emit startNewIteration();
}

void HardwareAutofocusState::movementRefused()
{
    if (m_aborted) {
        return;
    }
    zv::logger::getLogger("Devices")->error(
        "{}:{} The stage was lost before the autofocus move of iteration {} ({} um) ended: the autofocus ends", ZV_HERE,
        m_iteration, m_lastDisplacement);
    emit error();
}

} // namespace zv::devices::state
