#include "acquisition/state/WaitForReconnectionState.h"
#include "ArgumentAs.h"

#include <acquisition/acquisition_utils.h>

#include <foundation/DateTime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QList>
#include <QMetaType>
#include <QStateMachine>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

template <class T>
T requireArgument(const QVariant& argument, const std::string& refusal)
{
    std::optional<T> value = argumentAs<T>(argument);
    if (!value)
        logAndThrow<LogicError>(ZV_HERE, refusal);
    return std::move(*value);
}

/// "{<quick id>: <z in micrometres>, ...}" in ascending key order.
std::string focusText(const zv::FocusMap& focus)
{
    std::ostringstream text;
    text << "{";
    for (const auto& [id, info] : focus.perLocation)
        text << id << ": " << info.z * 1e6 << ", ";
    text << "}";
    return text.str();
}

} // namespace

class WaitForReconnectionState_P
{
public:
    explicit WaitForReconnectionState_P(const zv::appConfig::WaitForReconnectionConfig& config)
        : maximumWait(config.maxWaitTime), maximumRetries(static_cast<std::int64_t>(config.maxDisconnectionRetries))
    {
    }

    /// Takes the entering signal's four arguments; logs and throws zv::LogicError on a refusal.
    void store(QEvent* event);
    /// Remaining cycles of the stored setup (measurementNumber less the completed cycles).
    std::int64_t remainingCycles() const;
    zv::SetupMetadata generateAcquisitionSettings();
    void generateNewFilename();

    std::unique_ptr<zv::SetupMetadata> setup;
    zv::LocationList locations;
    zv::FocusMap previousFocus;
    std::int32_t cycleNumber = 0;
    QTimer* timer = nullptr;
    std::int32_t maximumWait;
    std::int64_t maximumRetries;
    std::uint64_t entryCounter = 0;
    /// A complete entry left at least one cycle to do and no restart was made of it yet.
    bool restartable = false;
};

void WaitForReconnectionState_P::store(QEvent* event)
{
    if (event == nullptr || event->type() != QEvent::StateMachineSignal)
        logAndThrow<LogicError>(ZV_HERE, "Transition for this object should only be triggered by the state machine");
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    if (arguments.size() != 4)
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects four parameters");
    setup = std::make_unique<zv::SetupMetadata>(requireArgument<zv::SetupMetadata>(
        arguments.at(0), "Transition signal expects the first parameter of type SetupMetadata"));
    cycleNumber = requireArgument<int>(arguments.at(1), "Transition signal expects the second parameter of type int");
    locations = requireArgument<zv::LocationList>(arguments.at(2),
                                                  "Transition signal expects the 3rd parameter of type LocationList");
    previousFocus =
        requireArgument<zv::FocusMap>(arguments.at(3), "Transition signal expects the 4th parameter of type FocusMap");
}

std::int64_t WaitForReconnectionState_P::remainingCycles() const
{
    return static_cast<std::int64_t>(setup->acquisitionSettings().measurementNumber().value()) - cycleNumber;
}

zv::SetupMetadata WaitForReconnectionState_P::generateAcquisitionSettings()
{
    generateNewFilename();
    zv::AcquisitionSettings& settings = setup->acquisitionSettings();
    settings.locations() = locations;
    settings.measurementNumber().setValue(settings.measurementNumber().value() - cycleNumber);
    return *setup;
}

void WaitForReconnectionState_P::generateNewFilename()
{
    // The markers are looked for in the file name alone: a folder such as "runs.xvol.d" or
    // "x_Recovery_y" keeps its name and the new file stays beside the interrupted one.
    const boost::filesystem::path savePath = setup->acquisitionSettings().savePath().value();
    const std::string name = savePath.filename().string();
    const std::string base = name.substr(0, name.find(".xvol"));
    const std::string stem = base.substr(0, base.find("_Recovery_"));
    std::string time = zv::localDateTimeInIsoString();
    std::replace(time.begin(), time.end(), ':', '-');
    setup->acquisitionSettings().savePath().setValue(savePath.parent_path() / (stem + "_Recovery_" + time + ".xvol"));
}

WaitForReconnectionState::WaitForReconnectionState(const zv::appConfig::WaitForReconnectionConfig& config,
                                                   QState* parent)
    : TraceableState(QStringLiteral("WaitForReconnection"), parent),
      d(std::make_unique<WaitForReconnectionState_P>(config))
{
    d->timer = new QTimer(parent);
    d->timer->setSingleShot(true);
    connect(d->timer, &QTimer::timeout, this, [this] {
        log()->info("Reconnection Timeout... going back to idle");
        emit abort();
    });
    connect(this, &QAbstractState::activeChanged, this, [this](bool active) {
        if (!active) {
            d->timer->stop();
            return;
        }
        ++d->entryCounter;
        if (d->entryCounter <= static_cast<std::uint64_t>(d->maximumRetries)) {
            d->timer->start(d->maximumWait);
        } else {
            log()->info("Waiting for reconnection has been entered too many times, going back to idle");
            emit abort();
        }
    });
}

WaitForReconnectionState::~WaitForReconnectionState() = default;

void WaitForReconnectionState::onEntry(QEvent* event)
{
    TraceableState::onEntry(event);
    d->restartable = false;
    try {
        d->store(event);
    } catch (const zv::Exception&) {
        // Logged where it was thrown. Nothing can be carried on from this entry: give up, so that
        // the machine goes on to offline reconstruction and idle instead of unwinding the
        // exception through its event processing.
        emit abort();
        return;
    }
    log()->info("Disconnection detected during cycle {}", d->cycleNumber);
    log()->info("Currently waiting for reconnection to restart the acquisition: {}",
                d->setup->acquisitionSettings().str());
    log()->info("Retrieving locations {}", d->locations.str());
    log()->info("Focuses from last cycle {}", focusText(d->previousFocus));
    if (d->remainingCycles() <= 0) {
        log()->info("No remaining cycle, going back to idle.");
        emit abort();
        return;
    }
    d->restartable = true;
}

void WaitForReconnectionState::uponDevicesReconnection()
{
    // Without a cycle to do (or after the restart of this entry) the abort already emitted, or the
    // transition already taken, ends the wait.
    if (!active() || !d->restartable)
        return;
    d->restartable = false;
    const zv::SetupMetadata setup = d->generateAcquisitionSettings();
    emit restartAcquisition(setup, d->previousFocus);
}

void WaitForReconnectionState::cancelWait()
{
    log()->info("Waiting for reconnection has been cancelled, going back to idle");
    emit abort();
}

void WaitForReconnectionState::resetCounter()
{
    if (active())
        logAndThrow<LogicError>(ZV_HERE,
                                "You are trying to reset a counter whilst the wait for reconnection state is active");
    d->entryCounter = 0;
}

int WaitForReconnectionState::currentCycleNumber() const
{
    return d->cycleNumber;
}

const zv::LocationList& WaitForReconnectionState::locations() const
{
    return d->locations;
}

const zv::FocusMap& WaitForReconnectionState::previousFocus() const
{
    return d->previousFocus;
}

const zv::SetupMetadata& WaitForReconnectionState::setup() const
{
    if (!d->setup)
        logAndThrow<LogicError>(ZV_HERE, "The wait for reconnection state has not been entered yet");
    return *d->setup;
}

} // namespace zv::acquisition
