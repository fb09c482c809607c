// Scattering in materials: the tables that a cell names with "ScatterData"
// (loaded once per file pattern and shared by every cell, simulation and worker),
// the random linear interpolation between table points, and the advance of a
// particle through material in rounds of free path, integrator, continuous loss
// with straggling and transverse kick, and a discrete event.
//
// Files of a table (pattern with one "%d"): file 0 is the index, one line per
// point "p\tmu\tsigma2\ttau2" (MeV/c; MeV/c, (MeV/c)^2, (MeV/c)^2 per metre);
// files 1..N are the points' event files, packed 13-byte little-endian records
// (float rate 1/m, float loss MeV/c, float transverse MeV/c, int8 kind).
#pragma once
#include "tracking/hashrand.h"
#include "tracking/integrator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One discrete event record of a table point.
struct ScatterEvent {
    float rate;       // expected events per metre
    float loss;       // MeV/c along the motion
    float transverse; // MeV/c at right angles to the motion
    int8_t kind;      // 0 none, 1 nuclear ... 6 Cherenkov (statistics only)
};

enum { SCATTER_RECORD_BYTES = 13, SCATTER_KINDS = 7 };

// Kind names by kind number ("None" .. "Cherenkov").
extern const char* const scatter_kindname[SCATTER_KINDS];

struct ScatterPointData {
    double p;      // MeV/c
    double mu;     // mean continuous momentum loss, MeV/c per m
    double sigma2; // variance of the continuous loss, (MeV/c)^2 per m
    double tau2;   // transverse momentum variance per axis, (MeV/c)^2 per m
    double M;      // mu + sum of rate x loss: mean total loss, MeV/c per m
    std::vector<ScatterEvent> events;
    std::vector<double> cumulative; // running sums of the rates; back() is the total rate
};

struct ScatterTable {
    std::string pattern; // as named, with the data folder in front
    int N = 0;           // table points
    std::vector<ScatterPointData> points;
    long kindcounts[SCATTER_KINDS] = {}; // records of kinds 1..6 over all files
    // Where the search for the point below a momentum starts: momenta fall in
    // buckets by their exponent and top mantissa bits (from guidefirst on), and
    // guide[k] is the last point below bucket k (-1: none). Made at load for
    // points in increasing order, positive and finite; empty otherwise, and then
    // the search bisects all the points.
    std::vector<int> guide;
    uint64_t guidefirst = 0;
};

// The table of a cell's "ScatterData" text: loaded from the data folder the first
// time the pattern (ASCII case ignored) is named, the same table afterwards; valid
// for the life of the process. Loading installs the scattering hook of the
// integrator. A name that leaves the data folder or lacks a single "%d", a
// missing or short index file and an event file without records are fatal.
const ScatterTable* scattertable_forpattern(const char* scatterdata);

// Loads a table from a pattern that is already a path (no cache, no data folder).
// Returns null after the fatal message (which ends the process).
std::unique_ptr<ScatterTable> ScatterTable_load(const char* pattern);

// The file name of point k of a pattern: its one "%d" replaced by k and "%%" by
// "%". False when the pattern has no "%d", a second one, or any other conversion.
bool scatter_filename(const char* pattern, int k, std::string* out);

// (Each event file loaded is shown by scatterloadscreen of core/hooks.h.)

enum { SCATTER_BELOW = -1, SCATTER_ABOVE = -2 };
// The table point for momentum p (MeV/c): SCATTER_BELOW, SCATTER_ABOVE or an
// index, the upper of two neighbours with probability (p - p_lo)/(p_hi - p_lo)
// (one draw of the particle's stream; none outside the range).
int ScatterTable_choose(const ScatterTable* t, double p, Particle* particle);

// |U| (m/s) to momentum (MeV/c) for a particle of that rest mass (kg).
inline double scatter_kappa(double mass) { return mass / 5.344285418948064e-22; }

// The particle advanced over [t, t + h] through the table (the integrator alone
// without one); state 5 or 6 when its momentum leaves the table's range. The
// transverse kick of each round turns U and keeps the |U| its continuous loss
// left; a discrete event gives the record's momentum away as a vector. With
// scatterdeterministic set: one round of mean loss M v h, no straggling or kicks.
void Particle_scatter(Particle* p, Nearby nb, double t, double h, const ScatterTable* table);

// The same advance round by round, for a caller that runs each round's integrator
// step itself: ScatterRounds_start, then while Particle_scatterround gives a round,
// the integrator over [r.t, r.t + r.dt] and Particle_scatterafter, until either
// returns false. Draws and arithmetic are those of Particle_scatter, in its order.
struct ScatterRounds {
    const ScatterTable* table;
    double kappa;               // |U| (m/s) to MeV/c
    double t, tend;             // s, the round's start and the end of the advance
    double P;                   // m/s, |U| at the round's start
    double L, dt;               // m and s, the round's path and time
    const ScatterPointData* pt; // the round's table point
    bool last;                  // the round ends the advance
    HashWindow draws;           // the particle's uniform draws, mixed ahead
};
void ScatterRounds_start(ScatterRounds* r, const Particle* p, double t, double h, const ScatterTable* table);
// Steps 1 to 3 of a round: its table point, free path and time; false when the
// momentum left the table's range (state 5 or 6 set).
bool Particle_scatterround(Particle* p, ScatterRounds* r);
// Steps 5 to 7, after the integrator: loss, straggling, kick and the discrete
// event; false when the advance is over.
bool Particle_scatterafter(Particle* p, ScatterRounds* r);
