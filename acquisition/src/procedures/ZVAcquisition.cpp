#include "acquisition/procedures/ZVAcquisition.h"

#include "procedures/ZVAcquisition_P.h"

#include <logging/Logger.h>

#include <map>

namespace zv::acquisition::procedure {

namespace {

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

LocationList oneDefaultLocation()
{
    LocationList locations;
    locations.push_back(ZVAcquisition::defaultLocation());
    return locations;
}

} // namespace

ZVAcquisition::ZVAcquisition(const WellPlate& plate, const LocationList& locations, const ParametrizedAreaList& areas,
                             AutofocusState autofocusState, const FocusMap& focus)
    : QObject(nullptr), impl_(std::make_unique<ZVAcquisition_P>(
                            plate, locations.empty() ? oneDefaultLocation() : locations, areas, autofocusState))
{
    impl_->owner_ = this;
    acquisitionLog()->debug("{}:{} Acquisition is using {} wellplate {}", ZV_HERE,
                            impl_->wellPlate_.isValid() ? "valid" : "invalid", impl_->wellPlate_.wp_name().value());
    impl_->calibrationFailedLocations_.clear();
    impl_->focusFailedLocations_.clear();
    impl_->currentLocation_ = 0;
    impl_->autofocusHelper_.setInterpolators(impl_->locations_, focus);
}

ZVAcquisition::ZVAcquisition(const ParametrizedAreaList& areas, AutofocusState autofocusState)
    : QObject(nullptr),
      impl_(std::make_unique<ZVAcquisition_P>(WellPlate(), oneDefaultLocation(), areas, autofocusState))
{
    impl_->owner_ = this;
    const std::map<Location, FocusInfo> nothingMeasured{{impl_->locations_[0], FocusInfo()}};
    impl_->autofocusHelper_.setInterpolators(impl_->locations_, FocusMap(nothingMeasured));
}

ZVAcquisition::~ZVAcquisition() = default;

Location ZVAcquisition::defaultLocation()
{
    return Location(WellAddress(2147483647, 2147483647, ""), Position(Distance(0.0), Distance(0.0), Distance(0.0)), 0,
                    "location", "Location");
}

void ZVAcquisition::addAction(AcquisitionAction* action)
{
    std::unique_ptr<AcquisitionAction> owned(action);
    impl_->actions_.push_back(std::move(owned));
}

void ZVAcquisition::addStopAction(AcquisitionAction* action)
{
    std::unique_ptr<AcquisitionAction> owned(action);
    impl_->stopActions_.push_back(std::move(owned));
}

void ZVAcquisition::start()
{
    impl_->guarded("start", [this] {
        impl_->liveMetrics_.setNextLocation(locations()[0], -1, Position());
        impl_->runOrResume(AcquisitionEvent::STARTING);
    });
}

void ZVAcquisition::stop()
{
    impl_->guarded("stop", [this] {
        ZVAcquisition_P& p = *impl_;
        if (p.status_ == ProcedureStatus::FINISHED) {
            acquisitionLog()->warn("{}:{} Cannot stop an already finished acquisition", ZV_HERE);
        } else if (p.waitingFor_ == AcquisitionEvent::CALIBRATION_DONE) {
            acquisitionLog()->info("{}:{} In the middle of a calibration. Requesting stop.", ZV_HERE);
            p.status_ = ProcedureStatus::STOP_REQUESTED;
            emit actionSignals_.requestAbortAcquisition();
        } else if (p.waitingFor_ == AcquisitionEvent::WHITELIGHT_DONE) {
            acquisitionLog()->info("{}:{} Stop requested but waiting for whitelight.", ZV_HERE);
            p.status_ = ProcedureStatus::STOP_REQUESTED;
        } else if (p.waitingFor_) {
            acquisitionLog()->trace("{}:{} Resuming for stopping", ZV_HERE);
            p.runOrResume(AcquisitionEvent::STOPPING);
        } else {
            acquisitionLog()->info("{}:{} Stop requested", ZV_HERE);
            p.status_ = ProcedureStatus::STOP_REQUESTED;
        }
    });
}

void ZVAcquisition::wakeUp()
{
    impl_->guarded("wakeUp", [this] { impl_->runOrResume(AcquisitionEvent::WAKE_UP); });
}

bool ZVAcquisition::isStarted() const
{
    return impl_->status_ != ProcedureStatus::IDLE;
}

bool ZVAcquisition::isFinished() const
{
    return impl_->status_ == ProcedureStatus::FINISHED;
}

int ZVAcquisition::currentCycleNumber() const
{
    return impl_->cycleNumber_;
}

bool ZVAcquisition::isLastIteration() const
{
    return impl_->iterations_ == impl_->maxIterations_;
}

bool ZVAcquisition::isAtStartOfCycle() const
{
    return impl_->currentLocation_ == 0;
}

const LocationList& ZVAcquisition::locations() const
{
    return impl_->locations_;
}

const WellPlate& ZVAcquisition::wellPlate() const
{
    return impl_->wellPlate_;
}

LiveMetrics& ZVAcquisition::liveMetrics()
{
    return impl_->liveMetrics_;
}

FocusMap ZVAcquisition::currentFocus()
{
    return impl_->autofocusHelper_.currentFocus();
}

} // namespace zv::acquisition::procedure
