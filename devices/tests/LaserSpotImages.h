#pragma once

// Laser-spot autofocus inputs made by the tests: a sensitivity record and an image with a bright
// disc where the spot detection finds its centre.

#include <devices/AutofocusSensitivity.h>

#include <planedata/PlaneData.h>

namespace zv::devices::test {

AutofocusSensitivity sensitivityOf(double sensitivity, double axisX, double axisY);

/// A bright disc on black, centred on (x, y) (column, row).
PlaneData<unsigned char> disc(int rows, int columns, double x, double y, double radius);

} // namespace zv::devices::test
