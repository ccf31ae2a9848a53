#include "acquisition/acquisition_utils.h"

#include "acquisition/AcquisitionPlan.h"

#include "interpolation/GridscanFocusInterpolator.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <logging/Logger.h>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace zv::acquisition {

spdlog::level::level_enum logLevelFromInt(int level)
{
    if (level < spdlog::level::trace || level > spdlog::level::off)
        return spdlog::level::err;
    return static_cast<spdlog::level::level_enum>(level);
}

namespace {

// Measured instrument times, seconds: per location (CU), per single-position location (HS1), per
// grid position (HS), per grid move (GM), per move between locations (WM), per focus point (AF).
constexpr const char* TIMING_COEFFICIENTS = R"json({
  "ZV-K5": {
    "Dish": {
      "First": {"CU": 17.202, "HS1": 0.022, "HS": 2.316, "GM": 0.663, "WM": 5.843, "AF": 3.543},
      "Nth": {"CU": 3.408, "HS1": 0.019, "HS": 2.315, "GM": 0.667, "WM": 5.848, "AF": 3.531}
    },
    "Wellplate": {
      "First": {"CU": 10.707, "HS1": 0.649, "HS": 2.427, "GM": 0.502, "WM": 2.555, "AF": 1.425},
      "Nth": {"CU": 3.099, "HS1": 0.377, "HS": 2.443, "GM": 0.502, "WM": 2.563, "AF": 1.562}
    }
  },
  "ZV-K2": {
    "Dish": {
      "First": {"CU": 13.923, "HS1": 2.263, "HS": 2.263, "GM": 1.023, "WM": 6.032, "AF": 0.838},
      "Nth": {"CU": 4.556, "HS1": 2.264, "HS": 2.264, "GM": 1.019, "WM": 6.049, "AF": 0.709}
    },
    "Wellplate": {
      "First": {"CU": 15.881, "HS1": 2.447, "HS": 2.447, "GM": 0.971, "WM": 2.367, "AF": 0.755},
      "Nth": {"CU": 4.997, "HS1": 2.448, "HS": 2.448, "GM": 1.038, "WM": 2.372, "AF": 0.940}
    }
  },
  "ZVK6": {
    "Dish": {
      "First": {"CU": 13.923, "HS1": 2.263, "HS": 2.263, "GM": 1.023, "WM": 6.032, "AF": 0.838},
      "Nth": {"CU": 4.556, "HS1": 2.264, "HS": 2.264, "GM": 1.019, "WM": 6.049, "AF": 0.709}
    },
    "Wellplate": {
      "First": {"CU": 15.881, "HS1": 2.447, "HS": 2.447, "GM": 0.971, "WM": 2.367, "AF": 0.755},
      "Nth": {"CU": 4.997, "HS1": 2.448, "HS": 2.448, "GM": 1.038, "WM": 2.372, "AF": 0.940}
    }
  }
})json";

// What a fluorescence shot takes besides its exposure, seconds.
constexpr double FLUO_SHOT_OVERHEAD = 0.226;

struct Coefficients
{
    double cu = 0.0;
    double hs1 = 0.0;
    double hs = 0.0;
    double gm = 0.0;
    double wm = 0.0;
    double af = 0.0;
};

using CyclePair = std::pair<Coefficients, Coefficients>; // first cycle, further cycles
using TimingTable = std::map<ZvModel, std::map<boost::uuids::uuid, CyclePair>>;

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

Coefficients readCoefficients(const Json::Value& object)
{
    auto number = [&object](const char* key) {
        const Json::Value& value = object.isObject() ? object[key] : Json::Value::nullSingleton();
        return value.isNumeric() ? value.asDouble() : 0.0;
    };
    Coefficients c;
    c.cu = number("CU");
    c.hs1 = number("HS1");
    c.hs = number("HS");
    c.gm = number("GM");
    c.wm = number("WM");
    c.af = number("AF");
    return c;
}

CyclePair readCycles(const Json::Value& plateKind)
{
    const Json::Value& null = Json::Value::nullSingleton();
    return {readCoefficients(plateKind.isObject() ? plateKind["First"] : null),
            readCoefficients(plateKind.isObject() ? plateKind["Nth"] : null)};
}

TimingTable buildTable()
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(TIMING_COEFFICIENTS);
    Json::parseFromStream(builder, text, &root, &errors);

    TimingTable table;
    for (int value = 0; value < static_cast<int>(ZvModel::Unknown); ++value) {
        const auto model = static_cast<ZvModel>(value);
        const std::string key = firmwareModelId(model);
        if (!root.isMember(key))
            continue;
        const Json::Value& entry = root[key];
        const CyclePair dish = readCycles(entry["Dish"]);
        const CyclePair wellplate = readCycles(entry["Wellplate"]);
        auto& plates = table[model];
        plates[stage::WellplateCatalogue::model1Dish] = dish;
        plates[stage::WellplateCatalogue::model4Dish] = dish;
        plates[stage::WellplateCatalogue::model96Wells6mm] = wellplate;
        plates[stage::WellplateCatalogue::model96Wells14mm] = wellplate;
    }
    acquisitionLog()->debug("{}:{} Timing coefficients read for {} models", ZV_HERE, table.size());
    return table;
}

const TimingTable& timingTable()
{
    static std::once_flag once;
    static TimingTable table;
    std::call_once(once, [] { table = buildTable(); });
    return table;
}

/// Of the further cycles (M - 1 of them), the share in which a channel firing every f-th visit
/// fires.
double furtherCycleShare(int fireEach, int measurementNumber)
{
    if (measurementNumber >= 2)
        return static_cast<double>((measurementNumber - 1) / fireEach) / (measurementNumber - 1);
    return 1.0 / fireEach;
}

} // namespace

EstimatedDuration estimatedDuration(const AcquisitionSettings& settings, ZvModel model)
{
    const TimingTable& table = timingTable();
    const WellPlate& plate = settings.wellplate();
    const boost::uuids::uuid plateUuid = boost::uuids::string_generator()(plate.uuid().value());

    const auto modelEntry = table.find(model);
    if (modelEntry == table.end()) {
        acquisitionLog()->warn("{}:{} No timings coefficients for ZV model: {}", ZV_HERE, static_cast<int>(model));
        return {};
    }
    const auto plateEntry = modelEntry->second.find(plateUuid);
    if (plateEntry == modelEntry->second.end()) {
        acquisitionLog()->warn("{}:{} No timings coefficients for ZV model {} and wellplate {} (uuid={})", ZV_HERE,
                               static_cast<int>(model), plate.wp_name().value(), plate.uuid().value());
        return {};
    }

    const int cycles = settings.measurementNumber().value();
    const AutofocusState focusMode =
        hasHardwareAutofocus(model) ? AutofocusState::HARDWARE_AUTOFOCUS : AutofocusState::SOFTWARE_AUTOFOCUS;
    double locations = 0;       // L
    double singlePositions = 0; // S
    double gridPositions = 0;   // P
    double focusPoints = 0;     // F
    double gridMoves = 0;       // G
    double fluoFirst = 0;       // T1, seconds
    double fluoFurther = 0;     // Tn, seconds
    const ParametrizedAreaList& areas = settings.areas();
    const AcquisitionPlan plan = planAreas(areas);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const ParametrizedArea& area = areas[i];
        const PlannedGrid& planned = plan.grids[i];
        // An area without corners has no wells to count: the pattern's own refusal, as it gives it.
        if (!planned.cornersSet)
            area.acquisitionLocations();
        const auto n = static_cast<double>(planned.wells.size());
        // A location without grid scan is shot at the location itself: one position.
        const auto g = static_cast<double>(std::max<std::size_t>(area.gridscan().size(), 1));
        if (g == 1)
            singlePositions += n;
        else
            gridPositions += n * g;
        gridMoves += n * (g - 1);
        const GridscanFocusInterpolator focus(area.gridscan(), FocusInfo(), focusMode);
        focusPoints += n * static_cast<double>(focus.focusLocations().size());
        for (const FluoParameters& channel : area.fluoConfiguration()) {
            const int fireEach = channel.fireEach().value();
            // A channel firing every 0-th (or negative) visit is never shot.
            if (fireEach <= 0)
                continue;
            const double t = n * g * (channel.exposure().value().count() + FLUO_SHOT_OVERHEAD);
            fluoFirst += t;
            fluoFurther += t * furtherCycleShare(fireEach, cycles);
        }
        locations += n;
    }
    if (locations == 0)
        return {};

    auto instrumentTime = [&](const Coefficients& c) {
        return locations * c.cu + singlePositions * c.hs1 + gridPositions * c.hs + focusPoints * c.af + gridMoves * c.gm
               + (locations - 1) * c.wm;
    };
    const double first = instrumentTime(plateEntry->second.first);
    const double next = instrumentTime(plateEntry->second.second);
    const double cycle = fluoFurther + next;
    const double total = cycles >= 1 ? fluoFirst + first + (cycles - 1) * cycle : 0.0;

    EstimatedDuration result;
    result.cycleDuration = Milliseconds(1000.0 * cycle);
    result.totalDuration = Milliseconds(1000.0 * total);
    return result;
}

} // namespace zv::acquisition
