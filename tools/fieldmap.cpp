// Bending-magnet field maps.
//
// Physics model (regenerate with: build/release/tools/fieldmap <folder>, or by
// building the data_fieldmap target, which writes build/.../datafiles/):
// - An ideal square dipole centred on the magnet's origin: central field
//   B0 = 1 T along +y (so the lattice attribute "field" is the central field in
//   tesla), pole 1.4 m long (z) and 1.4 m wide (x) between the effective field
//   boundaries, full gap g = 0.3 m.
// - Fringe fields: every pole edge falls off as a first-order Enge function
//   E(s) = 1 / (1 + exp(c0 + c1 s)), s = distance outside the edge / g
//   (H. A. Enge, "Deflecting magnets", in Focusing of Charged Particles, ed.
//   A. Septier, 1967), with c0 = 0 (the edge is the effective field boundary)
//   and c1 = pi: the field falls from 90 % to 10 % over 1.4 gaps. Higher Enge
//   terms are left out: their complex singularities lie so close to the real
//   axis that the off-plane expansion below diverges at 13 cm; this form has
//   its nearest singularity at y = pi g / c1 = g = 0.3 m. The mid-plane field
//   is the product B(x, z) = B0 Ex(x) Ez(z) / (Ex(0) Ez(0)), each factor the
//   product of its two edges, so the field at the centre is exactly B0. The
//   top is not flat: along either axis the mid-plane field is within 0.2 % of
//   B0 out to 0.15 m from the centre, then falls by 0.41 % at 0.2 m, 1.4 % at
//   0.3 m, 4.0 % at 0.4 m and 10.8 % at 0.5 m; along the diagonal (x = z) the
//   two factors compound, 0.81 % down at 0.2 m and 2.7 % at 0.3 m.
// - Off the mid-plane the field follows from the scalar potential of a
//   mid-plane-symmetric field, phi = y B - y^3/6 lap B + ..., lap = d2/dx2 + d2/dz2:
//   By = sum_n (-1)^n y^(2n)/(2n)! lap^n B = B - y^2/2 lap B + ...,
//   Bx = sum_n (-1)^n y^(2n+1)/(2n+1)! d(lap^n B)/dx = y dB/dx - ..., Bz likewise,
//   By to y^16 and Bx, Bz to y^15. This truncation has zero divergence exactly
//   and a curl of order y^16 (below 1e-4 T/m at 13 cm, against gradients of
//   2.6 T/m at the edges); the derivatives come from
//   exact Taylor arithmetic on the Enge function.
// Map layout: node [i][j] (i, j = 0..45) sits at x = 0.05 (i + j) - 2.45 m,
// z = 0.05 (i - j) m, a 46 x 46 grid turned by 45 degrees; planes at
// y = 0, 5, 10 and 13 cm. Each file has 8 header lines, then one line per node
// for j = 0..45 (outer) and i = 0..45 (inner): "x y z By Bz Bx" with x, y, z in
// cm and the field in gauss. The planes are symmetric: below the mid-plane Bx
// and Bz change sign.
#include "tools/fieldmap.h"

#include <cmath>

#include "tools/toolsupport.h"

const double fieldmap_planey[FIELDMAP_PLANES] = {0.0, 0.05, 0.10, 0.13};
const char* const fieldmap_filename[FIELDMAP_PLANES] = {"bmagnet_y00cm.txt", "bmagnet_y05cm.txt", "bmagnet_y10cm.txt",
                                                        "bmagnet_y13cm.txt"};

static const double B0 = 1.0;           // central field (T)
static const double POLE_LENGTH = 1.4;  // along z (m)
static const double POLE_WIDTH = 1.4;   // along x (m)
static const double GAP = 0.3;          // full gap, the Enge length scale (m)
static const double ENGE[2] = {0.0, M_PI};

// Orders of the off-plane expansion: By to y^(2 TERMS), Bx and Bz to
// y^(2 TERMS - 1); the profiles are needed to derivative 2 TERMS + 1.
const int TERMS = 8;
// Truncated Taylor series f(u0 + h) = sum a[k] h^k, k <= ORDER.
const int ORDER = 2 * TERMS + 1;
struct Jet {
  double a[ORDER + 1];
};

static Jet jetconst(double v) {
  Jet r = {};
  r.a[0] = v;
  return r;
}

static Jet jetmul(const Jet& f, const Jet& g) {
  Jet r = {};
  for (int i = 0; i <= ORDER; i++)
    for (int j = 0; i + j <= ORDER; j++) r.a[i + j] += f.a[i] * g.a[j];
  return r;
}

static Jet jetexp(const Jet& f) {
  Jet r = {};
  r.a[0] = std::exp(f.a[0]);
  for (int k = 1; k <= ORDER; k++) {
    double s = 0;
    for (int j = 1; j <= k; j++) s += j * f.a[j] * r.a[k - j];
    r.a[k] = s / k;
  }
  return r;
}

static Jet jetinverse(const Jet& f) {
  Jet r = {};
  r.a[0] = 1 / f.a[0];
  for (int k = 1; k <= ORDER; k++) {
    double s = 0;
    for (int j = 1; j <= k; j++) s += f.a[j] * r.a[k - j];
    r.a[k] = -s / f.a[0];
  }
  return r;
}

// Enge falloff of one edge at outward distance d (m) from it, as a jet in d.
static Jet engeedge(double d) {
  Jet s = {};
  s.a[0] = d / GAP;
  s.a[1] = 1 / GAP;
  Jet p = s;
  for (int k = 1; k <= ORDER; k++) p.a[k] *= ENGE[1];
  p.a[0] = ENGE[0] + ENGE[1] * s.a[0];
  // Far outside the edge the falloff and its derivatives vanish in double
  // precision (exp would overflow).
  if (p.a[0] > 600) return jetconst(0);
  Jet e = jetexp(p);
  e.a[0] += 1;
  return jetinverse(e);
}

// Profile across a pole of the given length, centred on 0: derivatives
// d[k] = f^(k)(u), k = 0..ORDER.
static void profile(double u, double length, double* d) {
  Jet upper = engeedge(u - length / 2);  // outward distance grows with u
  Jet lower = engeedge(-u - length / 2); // outward distance falls with u
  for (int k = 1; k <= ORDER; k += 2) lower.a[k] = -lower.a[k];
  Jet f = jetmul(upper, lower);
  double fact = 1;
  for (int k = 0; k <= ORDER; k++) {
    if (k > 0) fact *= k;
    d[k] = f.a[k] * fact;
  }
}

void fieldmap_field(double x, double y, double z, double* bx, double* by, double* bz) {
  double fx[ORDER + 1], fz[ORDER + 1], cx[ORDER + 1], cz[ORDER + 1];
  profile(x, POLE_WIDTH, fx);
  profile(z, POLE_LENGTH, fz);
  profile(0, POLE_WIDTH, cx);
  profile(0, POLE_LENGTH, cz);
  double k = B0 / (cx[0] * cz[0]);
  // Term n: (-1)^n y^(2n) / (2n)! lap^n B for By, and the next power of y over
  // (2n + 1)! times d/dx or d/dz of lap^n B for Bx and Bz, with
  // lap^n (Fx Fz) = sum_j C(n, j) Fx^(2j) Fz^(2n - 2j).
  double sy = 0, sx = 0, sz = 0, yp = 1, fact = 1, sign = 1;
  for (int n = 0; n <= TERMS; n++) {
    double lap = 0, dxlap = 0, dzlap = 0, binom = 1;
    for (int j = 0; j <= n; j++) {
      lap += binom * fx[2 * j] * fz[2 * n - 2 * j];
      dxlap += binom * fx[2 * j + 1] * fz[2 * n - 2 * j];
      dzlap += binom * fx[2 * j] * fz[2 * n - 2 * j + 1];
      binom = binom * (n - j) / (j + 1);
    }
    sy += sign * yp / fact * lap;
    if (n < TERMS) {
      sx += sign * yp * y / (fact * (2 * n + 1)) * dxlap;
      sz += sign * yp * y / (fact * (2 * n + 1)) * dzlap;
    }
    yp *= y * y;
    fact *= (2 * n + 1) * (2 * n + 2);
    sign = -sign;
  }
  *by = k * sy;
  *bx = k * sx;
  *bz = k * sz;
}

std::string fieldmap_text(int plane) {
  double y = fieldmap_planey[plane];
  std::string out;
  appendf(out, "Bending magnet field map, plane y = %g cm (map %d of 4)\n", 100 * y, plane + 1);
  appendf(out, "Ideal dipole: central field 1 T, pole 1.4 m long (z) by 1.4 m wide (x), gap 0.3 m\n");
  appendf(out, "Fringe: first-order Enge function of each pole edge, length scale = gap; off-plane field to 16th order in y\n");
  appendf(out, "Grid: 46 x 46 nodes [i][j] at x = 5(i+j) - 245 cm, z = 5(i-j) cm\n");
  appendf(out, "Order: j = 0..45 outer, i = 0..45 inner\n");
  appendf(out, "Field in gauss; below the mid-plane Bx and Bz change sign\n");
  appendf(out, "Made by tools/fieldmap\n");
  appendf(out, "x(cm) y(cm) z(cm) By(G) Bz(G) Bx(G)\n");
  for (int j = 0; j < 46; j++)
    for (int i = 0; i < 46; i++) {
      double x = 0.05 * (i + j) - 2.45, z = 0.05 * (i - j);
      double bx, by, bz;
      fieldmap_field(x, y, z, &bx, &by, &bz);
      appendf(out, "%.1f %.1f %.1f %.6f %.6f %.6f\n", 100 * x, 100 * y, 100 * z, 1e4 * by, 1e4 * bz, 1e4 * bx);
    }
  return out;
}
