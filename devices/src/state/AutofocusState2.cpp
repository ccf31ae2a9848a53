/*
 * Runs the software autofocus as a full-turn state: take or reuse a turn's holograms, find the
 * focus offset, then ask for a stage move. The tools must have been set up through
 * setupVolGenerator before initialise, which throws without them. analyse reports convergence at a
 * zero offset; otherwise it emits moveStageZ and stays pending, and movementDone emits the
 * implementation's done signal. The analyser's holograms link one pass to the next: they are kept
 * after a small offset and dropped after a large one.
 */
#include "devices/state/AutofocusState2.h"

#include "devices/LogAndThrow.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"
#include "RequiredHardware.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>

#include <cstdlib>
#include <exception>

namespace zv::devices::state {

namespace {

constexpr auto POLAR = HologramsAnalyser::Level::POLAR;

} // namespace

AutofocusState2::AutofocusState2(QState* parent, BandPassProvider bandPassProvider)
    : BaseFullTurnState(QStringLiteral("Autofocus2"), parent), m_bandPassProvider(std::move(bandPassProvider))
{
    // The microscope emits these on the device thread; they act on the implementation directly.
    connect(this, &AutofocusState2::resetVolGenerator, this, &AutofocusState2::onResetVolGenerator,
            Qt::DirectConnection);
    // With a direct connection the slot has finished when the emit returns, so the emitter may
    // start a run straight afterwards.
    connect(this, &AutofocusState2::setupVolGenerator, this, &AutofocusState2::onSetupVolGenerator,
            Qt::DirectConnection);
}

AutofocusState2::~AutofocusState2() = default;

// Both conditions are needed: the switch, and an application called exactly Kelvo or with a name
// starting with test. The comparison is case-sensitive, so testFocus passes and TestFocus does
// not.
bool AutofocusState2::allowedFor(const QString& applicationName, bool switchedOn)
{
    return switchedOn
           && (applicationName == QStringLiteral("Kelvo") || applicationName.startsWith(QStringLiteral("test")));
}

BaseFullTurnStateImpl* AutofocusState2::makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                                  HologramsAnalyser& analyser)
{
    // Keeps the concrete type, which the base receives only as BaseFullTurnStateImpl. Before this
    // call pimpl() throws, while the slots and movementDone leave the null pointer alone.
    m_pimpl = new Autofocus2StateImpl(this, calibrationHelper, analyser);
    return m_pimpl;
}

Autofocus2StateImpl& AutofocusState2::pimpl() const
{
    if (!m_pimpl)
        logAndThrow<zv::LogicError>(ZV_HERE, "The autofocus state has not been set up.");
    return *m_pimpl;
}

void AutofocusState2::movementDone()
{
    if (m_pimpl)
        emit m_pimpl->done();
}

void AutofocusState2::onResetVolGenerator()
{
    if (m_pimpl)
        m_pimpl->resetTools();
}

// The application configuration is read at each call, so a changed autofocus switch counts from
// the next setup. A refusal returns before setupTools and leaves the tools as they were.
void AutofocusState2::onSetupVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type)
{
    auto log = logger::getLogger("Devices");
    if (!m_pimpl) {
        log->error("{}:{} Setting up volume generator but the autfocus state was not completely initialized.", ZV_HERE);
        return;
    }
    // A slot: nothing may leave it. Without usable tools a later run fails in initialise.
    try {
        // Built inside the try block because reading the configuration may throw as well.
        const zv::appConfig::AppConfig appConfig(zv::getAppConfigPath());
        const QString application = QCoreApplication::applicationName();
        if (!allowedFor(application, appConfig.autofocus.enabled)) {
            log->warn("{}:{} Autofocus not activate for app: {}", ZV_HERE, application.toStdString());
            return;
        }
        log->info("{}:{} Autofocus state activated", ZV_HERE);
        m_pimpl->setupTools(settings, type);
    } catch (const std::exception& e) {
        log->error("{}:{} Cannot set up the autofocus's volume generator: {}", ZV_HERE, e.what());
    }
}

// The tools are checked before the hardware is touched, so a missing setup fails without preparing
// anything. Hardware that is not ready gives Pending, and no turn is chosen yet.
BaseFullTurnState::FullTurn AutofocusState2::initialise()
{
    auto log = logger::getLogger("Devices");
    log->debug("{}:{} Starting AFP2 procedure", ZV_HERE);
    Autofocus2StateImpl& impl = pimpl();
    if (!impl.hasTools())
        logAndThrow<zv::LogicError>(ZV_HERE, "Gpu processor not inited. The Autofocus procedure should not be called.");
    if (!requiredHardware(impl).initialise(HardwareAbstraction::SoftwareAutofocus, nullptr, nullptr))
        return FullTurn::Pending;
    // Polar data still in the analyser saves a turn. This is the case after a pass whose offset
    // stayed within the threshold, if nothing else invalidated the data.
    if (impl.analyser().hasData(POLAR)) {
        log->debug("{}:{} AFP2::initialise - Using holograms from previous turn", ZV_HERE);
        return FullTurn::Skip;
    }
    log->debug("{}:{} AFP2::initialise - Request a FullTurn. Could not reuse holograms from previous one", ZV_HERE);
    return FullTurn::Start;
}

BaseFullTurnState::AnalysisResult AutofocusState2::analyse()
{
    auto log = logger::getLogger("Devices");
    Autofocus2StateImpl& impl = pimpl();
    impl.analyser().acceptData(POLAR);
    if (impl.hasTools())
        impl.findFocusOffset(m_bandPassProvider());
    const int offset = impl.zSliceOffset();
    if (offset == 0) {
        log->debug("{}:{} AFP2::update -> not moving. displacement = 0", ZV_HERE);
        impl.setDisplacementUm(0.0);
        return AnalysisResult::Converged;
    }
    // The comparison is strict and ignores the sign: with a threshold of 2, offsets of 2 and -2
    // keep the holograms for the next pass, while 3 drops them and makes initialise ask for a new
    // turn. It must come after findFocusOffset, which reads those holograms.
    if (std::abs(offset) > impl.zOffsetThreshold()) {
        impl.analyser().invalidateData();
        log->debug("{}:{} AFP2::update -> zSliceOffset > {} -> data invalidation in analyser", ZV_HERE,
                   impl.zOffsetThreshold());
    }
    const double displacement =
        Autofocus2StateImpl::displacementMicrometres(offset, impl.voxelDepth(), impl.inverseMediumRI());
    // Stored before the move is requested, so that a receiver running inside the emit already sees
    // the new displacement.
    impl.setDisplacementUm(displacement);
    log->debug("{}:{} AFP2::update -> moveStageZ by {} um", ZV_HERE, displacement);
    // Distance takes metres: a displacement of -1.6 um is sent as -1.6e-6.
    emit moveStageZ(zv::Distance(displacement / 1000000));
    return AnalysisResult::Pending;
}

// There is no return statement, so this relies on logAndThrow never returning.
BaseFullTurnState::FullTurn AutofocusState2::update()
{
    logAndThrow<zv::RuntimeError>(ZV_HERE, "We should never reach this sub-state in AFP2");
}

void AutofocusState2::finalise()
{
    // The helper may have no hardware left at this point; the release is then skipped and the
    // procedure still ends normally.
    if (const auto hardware = pimpl().calibrationHelper()->hardware())
        hardware->finalise(HardwareAbstraction::SoftwareAutofocus);
    logger::getLogger("Devices")->debug("{}:{} Ending AFP2 procedure", ZV_HERE);
}

} // namespace zv::devices::state
