#pragma once
// Low-order Zernike polynomials, unnormalised, in double precision. For a negative azimuthal
// index m the angular factor is sin(m·θ) with the signed m. Failures log their text through
// cLogger::LogError, then throw std::logic_error with it. All functions are pure.

namespace zv {

/// The aberrations the system knows, each with fixed Zernike indices (n, m).
enum class Aberration : int
{
    Piston = 0,       // (0, 0)
    TiltX = 1,        // (1, 1)
    TiltY = 2,        // (1, -1)
    Defocus = 3,      // (2, 0)
    AstigmatismX = 4, // (2, 2)
    AstigmatismY = 5, // (2, -2)
    ComaX = 6,        // (3, 1)
    ComaY = 7,        // (3, -1)
    TrefoilX = 8,     // (3, 3)
    TrefoilY = 9,     // (3, -3)
    Spherical = 10,   // (4, 0)
};

/// R(n, m)(rho) for 0 <= m <= n, n - m even, up to (4, 0); callers pass |m|.
double zernikeRadial(double rho, int n, int m);
/// zernikeRadial(rho, n, |m|) times cos(m·theta) for m >= 0, sin(m·theta) for m < 0.
double zernikePolar(double rho, double theta, int n, int m);
/// The term of a at the cartesian point (x, y), used unscaled (callers normalise it).
double zernikeAberration(double x, double y, Aberration a);

} // namespace zv
