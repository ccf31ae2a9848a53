#pragma once

// The numeric frame-type codes that every frame carries, and their text names, under which
// storage and export name frame kinds in their files. Both are fixed: stored files use them.

#include <cstdint>
#include <string>

namespace zv {

enum class FrameDataType : std::int32_t
{
    HologramStack = 100,
    Hologram = 101,
    RIVolume = 200,
    RIPlane = 201,
    RytovField = 202,
    StainedRIVolume = 300,
    StainedRIPlane = 301,
    WhiteLight = 302,
    Fluorescence = 303,
    HardwareAutofocus = 304, // a frame type without a text name
    StainAlphaVolume = 400,
    StainAlphaPlane = 401,
    RIGradientVolume = 500,
    RIGradientPlane = 501,
    SpectrumImage = 502,
    Phase = 503,
    PhaseImage = 504,
    ImagRIVolume = 600,
    ImagRIPlane = 601,
    PostProcessing = 10000,
    DevelStack = 10100,
    DevelImage = 10101,
    MissingValue = 10102 // what an unknown name converts to
};

/// The code of a text name (exact, case-sensitive); MissingValue with a warning when unknown.
FrameDataType FrameDataTypeFromString(const std::string& name);

/// The text name of a code; "Missing value" for MissingValue; zv::LogicError
/// "Unmapped frame data type <code>" for a code without a name (304 among them).
std::string StringToFrameDataType(const FrameDataType& type);

} // namespace zv
