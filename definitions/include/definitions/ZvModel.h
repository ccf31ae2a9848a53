#pragma once

#include <properties/NumericProperty.h>
#include <properties/composite_types/Size3DProperty.h>

#include <string>

namespace zv {

struct AlgorithmSettings;

/// The hardware models of the instrument. Compare enumerators, never identifier texts: model
/// ZVK1 reports the firmware identifier "ZV-K5".
enum class ZvModel : int
{
    ZVK3 = 0,
    ZV09 = 1,
    ZVK4 = 2,
    ZVK1 = 3,
    ZVK2 = 4,
    ZVK6 = 5,
    Unknown = 6,
};

/// The model whose firmware identifier is exactly id (case-sensitive); any other text is logged
/// as a warning and gives Unknown.
ZvModel modelFromId(const std::string& id);
/// The firmware identifier of the model; a model without one is logged and thrown as
/// zv::LogicError "Unknown model: <number>".
std::string firmwareModelId(ZvModel model);

bool hasGlobalCalibrationCapabilities(ZvModel model);
bool hasOpd3(ZvModel model);
/// ZVK2 and ZVK6 only, and not in the empty field of view mode (warned about once per process).
bool hasHardwareAutofocus(ZvModel model);

/// The physical extent of a reconstructed volume, named "field_of_view".
Size3DProperty getFieldOfView(const AlgorithmSettings& settings);
/// Apodization is the fraction of the hologram given up on each side; nothing is checked.
Size3DProperty getFieldOfView(const Distance& pixelWidth, const Distance& pixelHeight, unsigned int hologramWidth,
                              unsigned int hologramHeight, double magnification, double apodization,
                              unsigned int slices, const Distance& voxelDepth);

} // namespace zv
