// Kinematic helpers in SI units (J, kg, m/s) and the Lorentz boost. All are pure
// inline functions so the tracker can use them in its inner loops.
#pragma once
#include <cmath>

constexpr double SPEED_OF_LIGHT = 299792458.0;             // m/s
constexpr double SPEED_OF_LIGHT2 = 8.987551787368176e16;   // m^2/s^2
constexpr double ELEMENTARY_CHARGE = 1.602176462e-19;      // C, also J per eV
constexpr double JOULES_PER_MEV = 1.602176462e-13;

// beta from gamma.
inline double beta_fromgamma(double gamma) { return std::sqrt(1.0 - 1.0 / (gamma * gamma)); }
// Momentum (kg m/s) from kinetic energy T and rest energy E0 (J).
inline double momentum_fromkinetic(double T, double E0) { return std::sqrt(T * (T + 2 * E0)) / SPEED_OF_LIGHT; }
// U = gamma v (m/s) from gamma.
inline double U_fromgamma(double gamma) { return SPEED_OF_LIGHT * std::sqrt(gamma * gamma - 1.0); }
// U = gamma v (m/s) from kinetic and rest energy.
inline double U_fromkinetic(double T, double E0)
{
    double tau = T / E0;
    return SPEED_OF_LIGHT * std::sqrt(tau * (tau + 2));
}
// Speed (m/s) from the magnitude of U.
inline double speed_fromU(double U) { return 1.0 / std::sqrt(1.0 / (U * U) + 1.0 / SPEED_OF_LIGHT2); }
// Speed (m/s) from kinetic and rest energy.
inline double speed_fromkinetic(double T, double E0)
{
    double tau = T / E0;
    return SPEED_OF_LIGHT * std::sqrt(1.0 - 1.0 / ((tau + 1) * (tau + 1)));
}
// Kinetic energy (J) from momentum p (kg m/s) and rest energy E0 (J).
inline double kinetic_frommomentum(double p, double E0)
{
    double pc = p * SPEED_OF_LIGHT;
    return std::sqrt(E0 * E0 + pc * pc) - E0;
}
// gamma from a U vector (m/s).
inline double gamma_fromU(double Ux, double Uy, double Uz)
{
    return std::sqrt(1.0 + (Ux * Ux + Uy * Uy + Uz * Uz) / SPEED_OF_LIGHT2);
}
inline double invgamma_fromU(double Ux, double Uy, double Uz) { return 1.0 / gamma_fromU(Ux, Uy, Uz); }
// gamma from a velocity vector (m/s).
inline double gamma_fromvelocity(double vx, double vy, double vz)
{
    return 1.0 / std::sqrt(1.0 - (vx * vx + vy * vy + vz * vz) / SPEED_OF_LIGHT2);
}
inline double invgamma_fromvelocity(double vx, double vy, double vz)
{
    return std::sqrt(1.0 - (vx * vx + vy * vy + vz * vz) / SPEED_OF_LIGHT2);
}
// Speed (m/s) from a U vector.
inline double speed_fromUvector(double Ux, double Uy, double Uz)
{
    return speed_fromU(std::sqrt(Ux * Ux + Uy * Uy + Uz * Uz));
}

// Lorentz boost of momentum p (any unit of momentum) of a particle with rest
// momentum mc (same unit) by u = gamma beta (dimensionless):
// p + ((gamma - 1)(u.p)/|u|^2 + E) u, with gamma = sqrt(1 + |u|^2), E = sqrt(mc^2 + |p|^2);
// |u|^2 is taken as 1 when it is 0. out may be p.
inline void lorentzboost(const double p[3], double mc, const double u[3], double out[3])
{
    double u2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    double gamma = std::sqrt(1.0 + u2);
    double E = std::sqrt(mc * mc + p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    double up = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
    if (u2 == 0)
        u2 = 1;
    double f = (gamma - 1) * up / u2 + E;
    double r0 = p[0] + f * u[0], r1 = p[1] + f * u[1], r2 = p[2] + f * u[2];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}
