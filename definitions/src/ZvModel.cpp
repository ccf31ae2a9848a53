/*
 * Translates between microscope models and their text ids, answers which features a model has, and
 * computes the field of view of a reconstruction. One two-way table serves both directions of the
 * translation. An unknown id is tolerated with a warning, while a model without an id is an error.
 */
#include "definitions/ZvModel.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"
#include "definitions/algorithm/AlgorithmSettings.h"
#include "definitions/sarnik/appsettings.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/bimap.hpp>

#include <mutex>

namespace zv {

namespace {

using ModelTable = boost::bimap<ZvModel, std::string>;

// A bimap keeps both sides unique: inserting a model or an id that is already present has no
// effect, so each new entry needs a fresh pair.
ModelTable makeModelTable()
{
    ModelTable table;
    table.insert({ZvModel::ZVK3, "ZV-K3"});
    table.insert({ZvModel::ZV09, "ZV09"});
    table.insert({ZvModel::ZVK4, "ZV-K4"});
    table.insert({ZvModel::ZVK1, "ZV-K5"});
    table.insert({ZvModel::ZVK2, "ZV-K2"});
    table.insert({ZvModel::ZVK6, "ZVK6"});
    return table;
}

// Built when the library is loaded and never changed: safe to read from any thread.
const ModelTable MODEL_TABLE = makeModelTable();

const std::string FIELD_OF_VIEW_KEY = "field_of_view";

// Shared by the global calibration and OPD3 queries, so adding a model here switches on both.
bool isCalibratedGeneration(ZvModel model)
{
    return model == ZvModel::ZVK1 || model == ZvModel::ZVK2 || model == ZvModel::ZVK6;
}

} // namespace

// The match is exact, including case: "ZV-K2" is found, "zv-k2" gives Unknown. Callers must be
// ready for Unknown, since nothing is thrown.
ZvModel modelFromId(const std::string& id)
{
    const auto found = MODEL_TABLE.right.find(id);
    if (found != MODEL_TABLE.right.end())
        return found->second;
    logger::getLogger("Definitions")->warn("{}:{} Unknown ZV model: {}", ZV_HERE, id);
    return ZvModel::Unknown;
}

// ZvModel::Unknown has no table entry, so passing on a failed modelFromId result throws a
// LogicError.
std::string firmwareModelId(ZvModel model)
{
    const auto found = MODEL_TABLE.left.find(model);
    if (found == MODEL_TABLE.left.end()) {
        const std::string message = "Unknown model: " + std::to_string(static_cast<int>(model));
        definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return found->second;
}

bool hasGlobalCalibrationCapabilities(ZvModel model)
{
    return isCalibratedGeneration(model);
}

bool hasOpd3(ZvModel model)
{
    return isCalibratedGeneration(model);
}

// The user configuration is consulted only for models that have the hardware, and its empty-FOV
// mode turns the feature off.
bool hasHardwareAutofocus(ZvModel model)
{
    if (model != ZvModel::ZVK2 && model != ZvModel::ZVK6)
        return false;
    if (!appConfig::UserConfig::getInstance()->emptyFOV())
        return true;
    // The warning is logged once per process, even with several threads asking; the answer is
    // still worked out on every call.
    static std::once_flag warned;
    std::call_once(warned, [] {
        logger::getLogger("Definitions")->warn("{}:{} Using ZV-K2 or ZV-K6 in EFOV mode -> disable HW AF", ZV_HERE);
    });
    return false;
}

Size3DProperty getFieldOfView(const AlgorithmSettings& settings)
{
    const auto& data = settings.reconstructionData;
    const auto& reconstruction = settings.reconstructionSettings;
    return getFieldOfView(data.cameraPixelSize().width().value(), data.cameraPixelSize().height().value(),
                          static_cast<unsigned int>(data.hologramDimensions().x().value()),
                          static_cast<unsigned int>(data.hologramDimensions().y().value()),
                          data.magnification().value(), reconstruction.apodization().value(),
                          static_cast<unsigned int>(reconstruction.targetDims().z().value()),
                          reconstruction.voxelDepth().value());
}

Size3DProperty getFieldOfView(const Distance& pixelWidth, const Distance& pixelHeight, unsigned int hologramWidth,
                              unsigned int hologramHeight, double magnification, double apodization,
                              unsigned int slices, const Distance& voxelDepth)
{
    // Apodization is the fraction lost at each of two opposite edges, hence the factor 2. With
    // 0.1, 0.8 is kept: pixels of 5 at magnification 50 are 0.1 wide in the sample, 1000 of them
    // span 100, and the width is 80. Depth is not trimmed: 100 slices of 0.4 give 40.
    // Magnification must not be 0.
    const double kept = 1.0 - 2.0 * apodization;
    const Distance width(pixelWidth.count() / magnification * static_cast<double>(hologramWidth) * kept);
    const Distance height(pixelHeight.count() / magnification * static_cast<double>(hologramHeight) * kept);
    const Distance depth(static_cast<double>(slices) * voxelDepth.count());
    Size3DProperty fieldOfView(width, height, depth, FIELD_OF_VIEW_KEY, std::string());
    return fieldOfView;
}

} // namespace zv
