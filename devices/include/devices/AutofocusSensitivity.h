#pragma once

// The hardware autofocus's sensitivity: how far the laser spot moves per micrometre of stage
// height, along which image axis, and the mirror positions it was measured with.

#include <QMetaType>

#include <cstdint>

namespace zv::devices {

struct AutofocusSensitivity
{
    double sensitivity = 0.0;
    double axisX = 0.0;
    double axisY = 0.0;
    std::int32_t tm5X = 0;
    std::int32_t tm5Y = 0;
    std::int32_t tm6X = 0;
    std::int32_t tm6Y = 0;

    bool operator==(const AutofocusSensitivity&) const = default;
};

} // namespace zv::devices

Q_DECLARE_METATYPE(zv::devices::AutofocusSensitivity)
