#include "AcquisitionChecks.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/Q4DSetupDialog.h"

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <logging/Logger.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>

#include <cmath>
#include <limits>
#include <set>

namespace zv::sarnikui {
namespace {

constexpr std::uint64_t riBytesWithHolograms = 157286400; // 150 MiB
constexpr std::uint64_t riBytes = 52428800;               // 50 MiB
constexpr std::uint64_t fluoBytes = 204800;               // 200 KiB
constexpr std::uint64_t archiveBytes = 1048576;           // 1 MiB

const acquisition::ParametrizedArea& firstArea(const AcquisitionSettings& settings)
{
    return settings.areas()[0];
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

std::optional<ZVError> validateAcquisitionSettings(const AcquisitionSettings& settings,
                                                   const MinimalPeriodFunction& minimalPeriodOf)
{
    try {
        const acquisition::ParametrizedArea& area = firstArea(settings);
        const FluoParametersList& channels = area.fluoConfiguration();
        const int riFireEach = area.riFireEach().value();
        if (channels.size() == 0 && riFireEach <= 0)
            return makeNothingToAcquireError();
        bool everyTime = riFireEach == 1;
        for (std::size_t i = 0; i < channels.size() && !everyTime; ++i)
            everyTime = channels[i].fireEach().value() == 1;
        if (!everyTime)
            return makeMeasurementEachTimeError();
        // In whole milliseconds: the max-speed mode's period of -1 ms is no period, and a
        // minimum of 8.5 s is not 9 s.
        const long long minimumMs = std::llround(minimalPeriodOf(settings) * 1000.0);
        const long long periodMs = std::llround(settings.measurementPeriod().value().count() * 1000.0);
        if (periodMs >= 0 && periodMs < minimumMs)
            return makeAcquisitionSpeedError(static_cast<int>(minimumMs));
        return std::nullopt;
    } catch (const ZVError& error) {
        return error;
    }
}

std::optional<ZVError> validateAcquisitionSettings(const AcquisitionSettings& settings)
{
    return validateAcquisitionSettings(settings, minimalPeriod);
}

double minimalPeriod(const AcquisitionSettings& settings)
{
    const appConfig::AppConfig configuration(getAppConfigPath());
    const double armTurnMs = configuration.acquisition.armTurnTimeMsec;
    if (settings.measurementNumber().value() == 1)
        return -1.0;
    const double base = (armTurnMs + 2500.0 + 1000.0) / 1000.0;
    const acquisition::ParametrizedArea& area = firstArea(settings);
    const FluoParametersList& channels = area.fluoConfiguration();
    if (channels.size() == 0)
        return base;
    double total = area.riFireEach().value() > 0 ? base : 0.0;
    for (std::size_t i = 0; i < channels.size(); ++i)
        total += (1000.0 * channels[i].exposure().value().count() + 100.0) / 1000.0;
    return total;
}

std::optional<int> riAcquisitionCount(const AcquisitionSettings& settings)
{
    const int measurements = settings.measurementNumber().value();
    const int riFireEach = firstArea(settings).riFireEach().value();
    if (measurements <= 0 || riFireEach <= 0)
        return std::nullopt;
    sarnikuiLogger()->debug("{}:{} {} mmts each {}", ZV_HERE, measurements, riFireEach);
    return static_cast<int>(ceilDiv(measurements, riFireEach));
}

std::optional<std::int64_t> fluoAcquisitionCount(const AcquisitionSettings& settings)
{
    const int measurements = settings.measurementNumber().value();
    if (measurements <= 0)
        return std::nullopt;
    sarnikuiLogger()->debug("{}:{} {} measurements", ZV_HERE, measurements);
    const FluoParametersList& channels = firstArea(settings).fluoConfiguration();
    std::int64_t count = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int fireEach = channels[i].fireEach().value();
        sarnikuiLogger()->debug("{}:{} {} fluos", ZV_HERE, fireEach);
        // A channel that never fires takes no images (and must not divide the count).
        if (fireEach > 0)
            count += ceilDiv(measurements, fireEach);
    }
    return count;
}

std::optional<ZVError> checkDiskSpace(const AcquisitionSettings& settings, const boost::filesystem::path& path,
                                      const FreeSpaceFunction& freeSpace)
{
    if (settings.measurementNumber().value() <= 0)
        return std::nullopt;
    const std::optional<int> riCount = riAcquisitionCount(settings);
    const std::optional<std::int64_t> fluoCount = fluoAcquisitionCount(settings);
    std::uint64_t required = 0;
    if (riCount) {
        sarnikuiLogger()->debug("{}:{} {} RI acquisitions", ZV_HERE, *riCount);
        const bool holograms = appConfig::UserConfig::getInstance()->saveHolograms();
        required += static_cast<std::uint64_t>(*riCount) * (holograms ? riBytesWithHolograms : riBytes);
    }
    if (fluoCount) {
        sarnikuiLogger()->debug("{}:{} {} Fluo acquisitions", ZV_HERE, *fluoCount);
        required += static_cast<std::uint64_t>(*fluoCount) * fluoBytes;
    }
    required += archiveBytes;
    const std::uint64_t available = freeSpace(path);
    if (available < required)
        return MissingDiskSpace(required, available);
    return std::nullopt;
}

FocusMap startFocusMap()
{
    constexpr int unknown = std::numeric_limits<std::int32_t>::max();
    const Location location(WellAddress(unknown, unknown, ""), Position(Distance(0.0), Distance(0.0), Distance(0.0)), 0,
                            "location", "Location");
    return FocusMap(std::map<Location, FocusInfo>{{location, FocusInfo{}}});
}

std::map<FluoChannel, int> fireEachByChannel(const AcquisitionSettings& settings)
{
    std::map<FluoChannel, int> result;
    const FluoParametersList& channels = firstArea(settings).fluoConfiguration();
    for (std::size_t i = 0; i < channels.size(); ++i)
        result[channels[i].fluoChannel()] = channels[i].fireEach().value();
    return result;
}

std::optional<std::pair<QString, QString>> motorisedStageWarning(bool stageConnected, ZvModel model)
{
    static const std::set<ZvModel> multiLocationModels{ZvModel::ZVK1, ZvModel::ZVK2, ZvModel::ZVK6};
    if (!stageConnected || multiLocationModels.count(model) == 0)
        return std::nullopt;
    return std::make_pair(
        QStringLiteral("Motorized Stage detected"),
        QStringLiteral("Sarnik is not meant to be used with the ZVK1, please use Kelvo for your acquisitions."));
}

} // namespace zv::sarnikui
