#include "devices/utils/PID2D.h"

#include <algorithm>
#include <cmath>

PID2D::PID2D(double setpointX, double setpointY, double kpX, double kpY, double kiX, double kiY, double kdX, double kdY,
             double tolerance)
    : setpointX(setpointX), setpointY(setpointY), kpX(kpX), kpY(kpY), kiX(kiX), kiY(kiY), kdX(kdX), kdY(kdY),
      tolerance(tolerance)
{
}

std::pair<double, double> PID2D::step(double measuredX, double measuredY)
{
    // The first step has no previous error; the measurement itself stands in for it.
    double previousX = previousErrorX;
    double previousY = previousErrorY;
    if (!hasPrevious) {
        hasPrevious = true;
        previousX = measuredX;
        previousY = measuredY;
    }
    const double errorX = setpointX - measuredX;
    const double errorY = setpointY - measuredY;
    integralX += errorX;
    integralY += errorY;
    const double decayed = (1 - 1 / envelopeLength) * errorEnvelope;
    const double magnitude = std::sqrt(errorX * errorX + errorY * errorY);
    errorEnvelope = std::isnan(magnitude) ? decayed : std::max(decayed, magnitude);
    const double ux = integralX * kiX + errorX * kpX + (errorX - previousX) * kdX;
    const double uy = integralY * kiY + errorY * kpY + (errorY - previousY) * kdY;
    previousErrorX = errorX;
    previousErrorY = errorY;
    return {ux, uy};
}

bool PID2D::stable() const
{
    return tolerance > errorEnvelope;
}

void PID2D::setStartValue(double x, double y)
{
    hasPrevious = false;
    if (kiX != 0)
        integralX = x / kiX;
    if (kiY != 0)
        integralY = y / kiY;
}

void PID2D::updatePID(double kpX, double kpY, double kiX, double kiY, double kdX, double kdY)
{
    this->kpX = kpX;
    this->kpY = kpY;
    this->kiX = kiX;
    this->kiY = kiY;
    this->kdX = kdX;
    this->kdY = kdY;
}
