// The solenoid field against exact results: the on-axis field of a finite
// current sheet, the Biot-Savart field of the sheet off axis (loops summed with
// complete elliptic integrals), and Maxwell's equations by finite differences.
#include "tracking/components/solenoid.h"

#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct Sol {
    CellPtr cell;
    const void* rtd() const { return cell->rt.rtd; }
};

// A solenoid cell of inner radius a, length L and field B0 placed at frame f.
Sol make(double a, double L, double B0, const Frame& f = Frame_identity())
{
    Sol s{CellPtr(Cell_new(CELL_ELEMENT, "sol"))};
    s.cell->type = "solenoid";
    Cell_setnum(s.cell.get(), "radius", a);
    Cell_setnum(s.cell.get(), "length", L);
    Cell_setnum(s.cell.get(), "field", B0);
    s.cell->rt.place = f;
    solenoid_type.readcell(s.cell.get(), nullptr);
    return s;
}

Vec field(const Sol& s, Vec p, double t = 0)
{
    double F[6] = {0, 0, 0, 0, 0, 0};
    solenoid_type.fieldat(s.rtd(), p.x, p.y, p.z, t, F);
    EXPECT_EQ(F[0], 0);
    EXPECT_EQ(F[1], 0);
    EXPECT_EQ(F[2], 0);
    return Vec{F[3], F[4], F[5]};
}

// Field of a current sheet of radius a on [0, L] along z, surface current B0/mu0,
// at (rho, z): loops of the Biot-Savart law integrated by Simpson's rule.
void sheetfield(double a, double L, double B0, double rho, double z, double* Bz, double* Brho)
{
    const int n = 4000;
    double sz = 0, sr = 0;
    for (int i = 0; i <= n; i++) {
        double zl = L * i / n, w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
        double h = z - zl;
        double q = (a + rho) * (a + rho) + h * h, d = (a - rho) * (a - rho) + h * h;
        double k = std::sqrt(4 * a * rho / q);
        double K = std::comp_ellint_1(k), E = std::comp_ellint_2(k);
        sz += w * (K + (a * a - rho * rho - h * h) / d * E) / std::sqrt(q);
        if (rho > 0)
            sr += w * h / (rho * std::sqrt(q)) * (-K + (a * a + rho * rho + h * h) / d * E);
    }
    double dz = L / n / 3;
    *Bz = B0 / (2 * M_PI) * sz * dz;
    *Brho = B0 / (2 * M_PI) * sr * dz;
}

} // namespace

TEST(SolenoidField, OnAxisIsTheFiniteSheetField)
{
    const double a = 0.2, L = 1.5, B0 = 3.0;
    Sol s = make(a, L, B0);
    for (double z : {-1.0, -0.2, 0.0, 0.1, 0.75, 1.3, 1.5, 2.0, 4.0}) {
        double c1 = z / std::sqrt(z * z + a * a), c2 = (L - z) / std::sqrt((L - z) * (L - z) + a * a);
        Vec B = field(s, Vec{0, 0, z});
        EXPECT_NEAR(B.z, B0 / 2 * (c1 + c2), 1e-13) << "z=" << z;
        EXPECT_EQ(B.x, 0);
        EXPECT_EQ(B.y, 0);
        double Bz, Br;
        sheetfield(a, L, B0, 0, z, &Bz, &Br);
        EXPECT_NEAR(B.z, Bz, 1e-9) << "Biot-Savart at z=" << z;
    }
}

TEST(SolenoidField, LongSolenoidCentreAndEnds)
{
    const double a = 0.01, L = 10, B0 = 2.0; // L = 1000 a
    Sol s = make(a, L, B0);
    EXPECT_NEAR(field(s, Vec{0, 0, L / 2}).z, B0, 1e-5 * B0);
    EXPECT_NEAR(field(s, Vec{0, 0, 0}).z, B0 / 2, 1e-5 * B0);
    EXPECT_NEAR(field(s, Vec{0, 0, L}).z, B0 / 2, 1e-5 * B0);
}

TEST(SolenoidField, OffAxisAgreesWithBiotSavartToThirdOrder)
{
    const double a = 0.3, L = 1.0, B0 = 1.0;
    Sol s = make(a, L, B0);
    // The expansion's error grows as (rho/a)^4, with the largest coefficient near the ends.
    for (double z : {-0.3, 0.0, 0.2, 0.5, 0.9, 1.4})
        for (double rho : {0.03, 0.06}) {
            double Bz, Br;
            sheetfield(a, L, B0, rho, z, &Bz, &Br);
            Vec B = field(s, Vec{rho * 0.6, rho * 0.8, z});
            double Bru = B.x * 0.6 + B.y * 0.8;
            double tol = 0.2 * std::pow(rho / a, 4) * B0;
            EXPECT_NEAR(B.z, Bz, tol) << "z=" << z << " rho=" << rho;
            EXPECT_NEAR(Bru, Br, tol) << "z=" << z << " rho=" << rho;
            EXPECT_NEAR(B.x * 0.8 - B.y * 0.6, 0, 1e-15); // no azimuthal field
        }
}

TEST(SolenoidField, DivergenceVanishesAndCurlIsOfFourthOrder)
{
    const double a = 0.1, L = 0.6, B0 = 5.0;
    // A tilted placement, so that every component of the field takes part.
    Frame f{Vec{0.1, -0.2, 0.3}, Mat_mul(Mat_rotx(0.4), Mat_roty(-0.7))};
    Sol s = make(a, L, B0, f);
    const double h = 1e-5 * a;
    auto curldiv = [&](Vec p, double* curl, double* div) {
        Vec d[3];
        for (int k = 0; k < 3; k++) {
            Vec e{k == 0 ? h : 0, k == 1 ? h : 0, k == 2 ? h : 0};
            Vec Bp = field(s, p + e), Bm = field(s, p - e);
            d[k] = (1 / (2 * h)) * (Bp - Bm); // dB/dx_k
        }
        *div = d[0].x + d[1].y + d[2].z;
        Vec c{d[1].z - d[2].y, d[2].x - d[0].z, d[0].y - d[1].x};
        *curl = Vec_length(c);
    };
    const Vec u = Mat_col(f.m, 2), e1 = Mat_col(f.m, 0);
    for (double t : {-0.05, 0.1, 0.3, 0.55, 0.7}) {
        double prev = 0;
        for (double sr : {0.2, 0.1, 0.05}) {
            Vec p = f.pos + t * u + (sr * a) * e1;
            double curl, div;
            curldiv(p, &curl, &div);
            EXPECT_LT(std::fabs(div) * a / B0, 1e-7) << "t=" << t << " s=" << sr;
            // The curl is rho^3/16 B0'''' : it falls by about 8 when rho halves.
            EXPECT_LT(curl * a / B0, 2.0 * sr * sr * sr) << "t=" << t << " s=" << sr;
            if (prev > 1e-9 * B0 / a) {
                EXPECT_GT(prev / curl, 5.0) << "t=" << t << " s=" << sr;
            }
            prev = curl;
        }
    }
}

// Busch's theorem: entering a solenoid through its fringe, a particle's
// canonical angular momentum about the axis, m (x Uy - y Ux) + q r^2 Bz/2 (the
// paraxial vector potential), stays what it was in the field-free region; it is
// the fringe's radial field that sets the particle turning.
TEST(SolenoidField, CanonicalAngularMomentumIsKeptThroughTheFringe)
{
    species_build();
    const double a = 0.1, L = 3, B0 = 1;
    Sol s = make(a, L, B0);
    s.cell->rt.ctype = &solenoid_type;
    Cell* cells[1] = {s.cell.get()};
    const Nearby nb{cells, 1};
    const double m = species_mass(MUPLUS), q = species_charge(MUPLUS);
    const double p = 100 * JOULES_PER_MEV / SPEED_OF_LIGHT; // 100 MeV/c along the axis
    Particle mu = Particle_new(1, 1);
    mu.species = MUPLUS;
    mu.x = 0.02, mu.y = 0, mu.z = -13 * a;
    mu.Ux = mu.Uy = 0, mu.Uz = p / m;
    auto canonical = [&](const Particle& x) {
        double r2 = x.x * x.x + x.y * x.y;
        return m * (x.x * x.Uy - x.y * x.Ux) + q * r2 * field(s, Vec{0, 0, x.z}).z / 2;
    };
    const double C0 = canonical(mu), scale = q * B0 * 0.02 * 0.02 / 2;
    const double h = 1e-11;
    double worst = 0, most = 0;
    while (mu.z < L / 2) {
        Particle_rk4(&mu, nb, 0, h);
        worst = std::max(worst, std::fabs(canonical(mu) - C0));
        most = std::max(most, std::fabs(m * (mu.x * mu.Uy - mu.y * mu.Ux)));
    }
    EXPECT_LT(worst, 0.01 * scale); // 0.2 % here; the paraxial potential leaves O((r/a)^2 / 8)
    EXPECT_GT(most, 0.5 * scale); // the particle did turn: the mechanical part is of the full size
}
