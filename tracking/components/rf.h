// The "RF" component type: an accelerating gap modelled as a thin kick applied
// where the particle crosses the gap plane. The kick gives the energy q V cos psi
// (psi = omega t + phase at the crossing) and the transverse kick of a
// time-varying gap; a particle whose axial motion would stop or reverse is
// stopped at the gap.
#pragma once
#include "tracking/componenttype.h"

struct Particle;

// Run-time data (all doubles; the auto-save writes it as it is).
struct RFRTD {
    double centre[3];  // m, gap centre: the placement origin
    double unit[3];    // the placement frame's local z axis, normalised: the gap plane's normal
    double voltage;    // V, "Voltage"
    double omega;      // rad/s, 2 pi "Frequency"
    double phase;      // rad, "Phase"
    double drawradius; // m, "Bore" + "Radius", or 0.3 when that is 0
};

// Bytes of run-time data of this type.
constexpr int RF_RTD_BYTES = 80;
static_assert(sizeof(RFRTD) == RF_RTD_BYTES, "RF run-time data is ten doubles");

extern const ComponentType rf_type;

// Fills the run-time data from the cell's attributes and placement frame.
void RF_read(RFRTD* rf, const Cell* cell);

// The kick to a particle X at the gap plane at time tc: U gains K cos psi along
// the axis (K = V q / (v_a m)) and the transverse term omega (K/gamma) sin psi
// (U x w) / (2 c^2) with w = (X - centre) x axis. When the axial motion would
// stop or reverse, X is stopped instead and U kept.
void RF_kick(const RFRTD* rf, Particle* X, double tc);
