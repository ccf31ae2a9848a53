/*
 * Translates between frame type codes and their lower-case text names through one constant table.
 * The two directions treat unknown input differently: an unknown name is logged and becomes
 * MissingValue, while an unknown code raises LogicError. A caller reading names must therefore
 * check for MissingValue itself.
 */
#include "framestore/FrameDataType.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <map>
#include <utility>

namespace zv {
namespace {

// Both maps are filled from the same rows, which keeps them inverse to each other. A new type
// needs one row here; without it, its code cannot be turned into a name.
struct NameTable
{
    std::map<std::string, FrameDataType, std::less<>> byName;
    std::map<FrameDataType, std::string> byCode;

    NameTable()
    {
        const std::pair<FrameDataType, const char*> rows[] = {
            {FrameDataType::HologramStack, "hologramstack"},
            {FrameDataType::Hologram, "hologram"},
            {FrameDataType::RIVolume, "rivolume"},
            {FrameDataType::RIPlane, "riplane"},
            {FrameDataType::RytovField, "rytovfield"},
            {FrameDataType::StainedRIVolume, "stainedrivolume"},
            {FrameDataType::StainedRIPlane, "stainedriplane"},
            {FrameDataType::WhiteLight, "whitelight"},
            {FrameDataType::Fluorescence, "fluorescence"},
            {FrameDataType::StainAlphaVolume, "stainalphavol"},
            {FrameDataType::StainAlphaPlane, "stainalphaplane"},
            {FrameDataType::RIGradientVolume, "rigradvol"},
            {FrameDataType::RIGradientPlane, "rigradplane"},
            {FrameDataType::SpectrumImage, "spectrumimage"},
            {FrameDataType::Phase, "phase"},
            {FrameDataType::PhaseImage, "phaseimage"},
            {FrameDataType::ImagRIVolume, "imagrivolume"},
            {FrameDataType::ImagRIPlane, "imagriplane"},
            {FrameDataType::PostProcessing, "postprocessing"},
            {FrameDataType::DevelStack, "develstack"},
            {FrameDataType::DevelImage, "develimage"},
        };
        // emplace keeps the first entry for a key, so a repeated name or code would be dropped
        // silently; rows must be unique in both columns.
        for (const auto& [code, name] : rows) {
            byName.emplace(name, code);
            byCode.emplace(code, name);
        }
    }
};

// Built while the library loads and only read afterwards, so lookups need no lock.
const NameTable table;

} // namespace

// The match is exact and case-sensitive: "phase" gives Phase, whereas "Phase" is logged as unknown
// and gives MissingValue.
FrameDataType FrameDataTypeFromString(const std::string& name)
{
    const auto found = table.byName.find(name);
    if (found != table.byName.end())
        return found->second;
    logger::getLogger("FrameStore")->warn("{}:{} Unknown datatype '{}'.", ZV_HERE, name);
    return FrameDataType::MissingValue;
}

// Goes from code to name. MissingValue has no row and gets a fixed text instead, which does not
// round-trip as a known name: reading "Missing value" back logs a warning and yields MissingValue
// through the fallback.
std::string StringToFrameDataType(const FrameDataType& type)
{
    const auto found = table.byCode.find(type);
    if (found != table.byCode.end())
        return found->second;
    if (type == FrameDataType::MissingValue)
        return "Missing value";
    // No return follows this call, so the function relies on logAndThrow never coming back.
    framedata::logAndThrow<LogicError>(ZV_HERE,
                                       "Unmapped frame data type " + std::to_string(static_cast<std::int32_t>(type)));
}

} // namespace zv
