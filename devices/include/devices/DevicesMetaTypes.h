#pragma once

// The devices library's value types as Qt meta-types, so that they travel in queued signals
// between the device thread and the others.

#include <devices/CapabilitiesDescription.h>
#include <devices/support/CalibId.h>
#include <devices/state/calibration/CalibCheckResult.h>
#include <devices/utils/DevelData.h>

#include <QException>
#include <QMetaType>

#include <memory>

namespace zv {

/// Registers each type under the names its signals and slots use: the capabilities record, the
/// development data and the calibration identifier under their bare names and with "devices::"
/// and "zv::devices::" in front (the identifier as "calibration::CalibId" and so on),
/// "shared_ptr<QException>" and "devices::CalibCheckResult". Any thread; repeating changes
/// nothing.
void registerDevicesMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(zv::devices::calibration::CalibId)
Q_DECLARE_METATYPE(std::shared_ptr<QException>)
