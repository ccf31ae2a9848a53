#include "devices/state/HoloOneState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"
#include "RequiredHardware.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::devices::state {

namespace {

constexpr auto POLAR = HologramsAnalyser::Level::POLAR;

} // namespace

HoloOneStatePimpl::HoloOneStatePimpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                     HologramsAnalyser& analyser)
    : BaseFullTurnStateImpl(parent, calibrationHelper, analyser, HardwareAbstraction::SingleHologramSet,
                            static_cast<float>(calibrationHelper->config().autofocusArmRevPerSec), 1)
{
}

HoloOneStatePimpl::~HoloOneStatePimpl() = default;

void HoloOneStatePimpl::onNewHologram(const zv::PlaneData<unsigned char>& img)
{
    logger::getLogger("Devices")->trace("{}:{} New hologram received", ZV_HERE);
    emit newHologram(img);
}

HoloOneState::HoloOneState(QState* parent) : BaseFullTurnState(QStringLiteral("HoloOne"), parent) {}

HoloOneState::~HoloOneState() = default;

BaseFullTurnStateImpl* HoloOneState::makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                               HologramsAnalyser& analyser)
{
    m_pimpl = new Pimpl(this, calibrationHelper, analyser);
    connect(m_pimpl, &Pimpl::newHologram, this, &HoloOneState::newHologram);
    return m_pimpl;
}

HoloOneState::Pimpl& HoloOneState::pimpl() const
{
    if (!m_pimpl)
        logAndThrow<zv::LogicError>(ZV_HERE, "The single hologram set state has not been set up.");
    return *m_pimpl;
}

BaseFullTurnState::FullTurn HoloOneState::initialise()
{
    auto log = logger::getLogger("Devices");
    log->debug("{}:{} Starting HoloOne procedure", ZV_HERE);
    Pimpl& impl = pimpl();
    requiredHardware(impl).initialise(HardwareAbstraction::SingleHologramSet, nullptr, nullptr);
    if (impl.analyser().hasData(POLAR)) {
        log->debug("{}:{} Using holograms from previous turn!", ZV_HERE);
        for (const auto& hologram : impl.analyser().holograms())
            emit impl.newHologram(hologram);
        return FullTurn::Skip;
    }
    return FullTurn::Start;
}

BaseFullTurnState::AnalysisResult HoloOneState::analyse()
{
    return AnalysisResult::Converged;
}

BaseFullTurnState::FullTurn HoloOneState::update()
{
    logAndThrow<zv::RuntimeError>(ZV_HERE, "HoloOneState should not be updating anything!");
}

void HoloOneState::finalise()
{
    logger::getLogger("Devices")->debug("{}:{} Ending HoloOne procedure", ZV_HERE);
    Pimpl& impl = pimpl();
    impl.analyser().invalidateData();
    if (const auto hardware = impl.calibrationHelper()->hardware())
        hardware->finalise(HardwareAbstraction::SingleHologramSet);
    emit fullHoloSet();
}

} // namespace zv::devices::state
