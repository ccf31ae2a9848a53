/*
 * Registers the devices' value types with Qt under several spellings, because string-based signal
 * signatures and by-name lookups match the written type name.
 */
#include "devices/DevicesMetaTypes.h"

#include <initializer_list>

namespace zv {

namespace {

// Adds one alias of T per name. Normalizing first makes the alias match the form Qt uses; the
// temporary byte array lives until the registration call returns.
template <typename T>
void registerNames(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        qRegisterMetaType<T>(QMetaObject::normalizedType(name).constData());
}

} // namespace

void registerDevicesMetaTypes()
{
    registerNames<devices::CapabilitiesDescription>(
        {"CapabilitiesDescription", "devices::CapabilitiesDescription", "zv::devices::CapabilitiesDescription"});
    registerNames<devices::DevelData>({"DevelData", "devices::DevelData", "zv::devices::DevelData"});
    registerNames<devices::calibration::CalibId>(
        {"calibration::CalibId", "devices::calibration::CalibId", "zv::devices::calibration::CalibId"});
    registerNames<std::shared_ptr<QException>>({"shared_ptr<QException>", "std::shared_ptr<QException>"});
    registerNames<devices::CalibCheckResult>({"devices::CalibCheckResult"});
}

} // namespace zv
