// Pion source files: pions made by 8 GeV protons in the tantalum target rod,
// in the rod-source CSV form of nine columns.
#pragma once
#include <cstdint>
#include <string>

// Parameters of one generated file.
struct PionSourceModel {
  int count;                // pions written
  uint64_t seed;            // random seed of the pions
  uint64_t orderseed;       // random seed of the order in which the lines are written
  double protonkinetic;     // proton kinetic energy (GeV)
  double interactionlength; // proton nuclear interaction length in the rod (m)
  double beamsigma;         // r.m.s. transverse size of the proton beam (m)
  double rodradius;         // rod radius (m)
  double rodlength;         // rod length (m)
  double pmin, pmax;        // pion momentum window (GeV/c)
  double thetamax;          // largest pion angle to the beam (rad)
};

// The model of the shipped files; sign +1 for "pions_ta_8gev_piplus.csv",
// -1 for "pions_ta_8gev_piminus.csv" (other seed and count).
PionSourceModel pionsource_model(int sign);
// The whole file text: header line beginning with "k", then one line per pion
// "T(MeV),weight,x,y,z(m),dx,dy,dz,t(s)" with z from 0 at the upstream rod face.
// The lines are written in a random order, so that the first N of them (what a
// run with a particle divisor reads) are a fair sample of the whole file.
std::string pionsource_text(const PionSourceModel& m);
