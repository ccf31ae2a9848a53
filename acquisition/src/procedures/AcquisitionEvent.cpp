/*
 * Turns acquisition events and errors into texts through fixed tables indexed by the enumerator's
 * number, so the order of a table must follow its enumeration.
 */
#include "acquisition/procedures/AcquisitionEvent.h"

#include <array>

namespace zv::acquisition::procedure {

namespace {

// Looks up a text with a range check: with the 12 event texts, 11 gives the last one, while -1 and
// 12 get the fallback instead of reading outside the array.
template <std::size_t N>
std::string textOf(const std::array<const char*, N>& texts, int value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? texts[static_cast<std::size_t>(value)] : "";
}

} // namespace

std::string toString(AcquisitionEvent event)
{
    static constexpr std::array<const char*, 12> TEXTS = {
        "STARTING",        "STOPPING",        "CALIBRATION_DONE",
        "DAC_TUNING_DONE", "AUTOFOCUS_DONE",  "LOCATION_SHOT_DONE",
        "IN_POSITION",     "WHITELIGHT_DONE", "RECALIBRATION_REQUIRED",
        "ERROR_CAUGHT",    "WAKE_UP",         "Eternity"};
    return textOf(TEXTS, static_cast<int>(event));
}

std::string toString(AcquisitionError error)
{
    static constexpr std::array<const char*, 3> TEXTS = {"INVALID_CALIBRATION", "INVALID_LOCATION",
                                                         "INVALID_AUTOFOCUS"};
    return textOf(TEXTS, static_cast<int>(error));
}

} // namespace zv::acquisition::procedure
