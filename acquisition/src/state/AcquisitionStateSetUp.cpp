// The acquisition state's entry: the request decoded, the standard or custom procedure and the
// run's focus map set up.

#include "AcquisitionStatePrivate.h"

#include "ArgumentAs.h"

#include "acquisition/AcquisitionPlan.h"
#include "acquisition/acquisition_utils.h"
#include "acquisition/procedures/CustomAcquisition.h"
#include "acquisition/procedures/CustomAcquisitionParameters.h"
#include "acquisition/procedures/ZVAcquisitionRIContinuous.h"
#include "acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h"

#include <devices/Morvane.h>

#include <logging/Logger.h>

#include <QStateMachine>

namespace zv::acquisition {

// ---- entry and set-up -------------------------------------------------------------------------

void AcquisitionState::Pimpl::setUp(QEvent* event)
{
    if (event == nullptr || event->type() != QEvent::StateMachineSignal)
        logAndThrow<LogicError>(ZV_HERE, "Transition for this object should only be triggered by the state machine");
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    if (arguments.size() != 2)
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects exactly two parameters");
    zv::FocusMap focus;
    if (const auto map = argumentAs<zv::FocusMap>(arguments.at(1))) {
        focus = *map;
        log()->info("{}:{} List of {} initial focus loaded", ZV_HERE, focus.perLocation.size());
    }
    if (const auto setupArgument = argumentAs<zv::SetupMetadata>(arguments.at(0)))
        setUpStandard(*setupArgument, focus);
    else if (const auto custom = argumentAs<procedure::CustomAcquisitionParameters>(arguments.at(0)))
        setUpCustom(*custom, focus);
    else
        logAndThrow<LogicError>(
            ZV_HERE,
            "Transition signal expects one parameter of type AcquisitionSettings or CustomAcquisitionParameters");
}

void AcquisitionState::Pimpl::setUpStandard(const zv::SetupMetadata& metadata, const zv::FocusMap& focus)
{
    if (procedure)
        logAndThrow<RuntimeError>(ZV_HERE, "Acquisition is not ready to be set-up");
    breakStageConnection();
    const AcquisitionSettings& settings = metadata.acquisitionSettings();
    const AcquisitionPlan plan =
        planAcquisition(settings, {microscope.autofocusEnabled(), microscope.hasHardwareAutofocus()});
    const bool continuous = plan.mode == RunMode::Continuous;
    const AutofocusState mode = plan.autofocus;
    if (mode == AutofocusState::HARDWARE_AUTOFOCUS) {
        bool anyReference = false;
        for (const auto& [id, info] : focus.perLocation)
            anyReference = anyReference || info.spotCenter.has_value();
        if (!anyReference)
            logAndThrow<RuntimeError>(ZV_HERE, "No AF reference for any well");
    }
    const zv::FocusMap runFocus = focusHere(settings.locations(), focus);
    if (continuous) {
        const std::chrono::duration<double> total =
            static_cast<double>(settings.measurementNumber().value()) * microscope.minimalHoloshotDuration();
        procedure = std::make_unique<procedure::ZVAcquisitionRIContinuous>(
            settings.wellplate(), settings.locations(), total, std::chrono::duration<double>(1800.0), mode, runFocus);
    } else {
        procedure = std::make_unique<procedure::ZVAcquisitionRIFluoDiscrete>(settings, mode, runFocus);
    }
    commonSetUp(metadata);
}

void AcquisitionState::Pimpl::setUpCustom(const procedure::CustomAcquisitionParameters& parameters,
                                          const zv::FocusMap& focus)
{
    if (procedure)
        logAndThrow<RuntimeError>(ZV_HERE, "Acquisition is not ready to be set-up");
    const AcquisitionSettings& settings = parameters.settings.acquisitionSettings();
    const AutofocusState mode = !settings.doAutofocus().value()     ? AutofocusState::NO_AUTOFOCUS
                                : microscope.hasHardwareAutofocus() ? AutofocusState::HARDWARE_AUTOFOCUS
                                                                    : AutofocusState::SOFTWARE_AUTOFOCUS;
    auto custom = std::make_unique<procedure::CustomAcquisition>(
        settings.wellplate(), settings.locations(), settings.areas(), mode, focusHere(settings.locations(), focus));
    custom->stopAfterNumberOfIterations(parameters.iterationCountBeforeStop);
    for (const auto& action : parameters.actions)
        custom->addAction(action->clone());
    if (parameters.stopActions.empty())
        custom->setDefaultStopAction();
    else
        for (const auto& action : parameters.stopActions)
            custom->addStopAction(action->clone());
    breakStageConnection();
    procedure = std::move(custom);
    commonSetUp(parameters.settings);
}

zv::FocusMap AcquisitionState::Pimpl::focusHere(const LocationList& locations, const zv::FocusMap& focus) const
{
    // A request without locations runs where the stage stands, at the procedure's default
    // location, for which the caller has no focus: its focus is the stage's present height.
    zv::FocusMap completed = focus;
    if (!locations.empty())
        return completed;
    FocusInfo here;
    here.z = microscope.stagePosition().coord(Axis::Z).count();
    completed.perLocation.emplace(procedure::ZVAcquisition::defaultLocation().quickID(), here);
    return completed;
}

void AcquisitionState::Pimpl::commonSetUp(const zv::SetupMetadata& metadata)
{
    setup = std::make_unique<zv::SetupMetadata>(metadata);
    const AcquisitionSettings& settings = setup->acquisitionSettings();
    QObject::disconnect(badCalibrationConnection);
    badCalibrationConnection = connect(this, &Pimpl::badCalibration, this, &Pimpl::askAboutBadCalibration);
    const zv::AlgorithmSettings reconstruction =
        owner->makeAlgorithmSettings(settings.mountingMediumRI().value(), settings.mountingMediumName().value());
    if (!microscope.hasHardwareAutofocus())
        microscope.setupAutofocusVolGenerator(reconstruction, autofocusImplementation);
    microscope.setWellplateUuid(settings.wellplate().uuid().value());
}

} // namespace zv::acquisition
