#pragma once

// A PID controller on two independent axes; the beam centring drives the MEMS mirrors with it.
// Stability is judged on a decaying maximum of the error magnitude, so one large error keeps the
// controller unstable for a few steps whatever the newer errors are.

#include <utility>

class PID2D
{
public:
    PID2D(double setpointX, double setpointY, double kpX, double kpY, double kiX, double kiY, double kdX, double kdY,
          double tolerance);

    /// The corrections to add to the actuator for the measured position, one per axis.
    std::pair<double, double> step(double measuredX, double measuredY);
    /// tolerance > errorEnvelope, strictly.
    bool stable() const;
    /// Starts the integral terms at x and y (an axis with zero integral gain keeps its sum).
    void setStartValue(double x, double y);
    void updatePID(double kpX, double kpY, double kiX, double kiY, double kdX, double kdY);

    double setpointX;
    double setpointY;
    double kpX;
    double kpY;
    double kiX;
    double kiY;
    double kdX;
    double kdY;
    double previousErrorX = 0;
    double previousErrorY = 0;
    double integralX = 0;
    double integralY = 0;
    bool hasPrevious = false;
    double tolerance;
    double envelopeLength = 5.0;
    double errorEnvelope = 0;
};
