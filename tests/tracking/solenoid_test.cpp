// The solenoid row: attributes and defaults, the on/off rule, the cut-off at
// 1.2a, the coil as material, and the box of coil and fringe.
#include "tracking/components/solenoid.h"

#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a solenoid cell but does not read it: outerradius, OnTime and OffTime stay unset, so a
// test can add them before calling read() or leave them to their defaults.
CellPtr solenoid(double a, double L, double B0, const Frame& f = Frame_identity())
{
    CellPtr c(Cell_new(CELL_ELEMENT, "sol"));
    c->type = "Solenoid";
    Cell_setnum(c.get(), "radius", a);
    Cell_setnum(c.get(), "length", L);
    Cell_setnum(c.get(), "field", B0);
    c->rt.place = f;
    return c;
}

// Runs readcell without a Simulation and views the cell's rtd storage as the solenoid's data. The
// pointer refers into the cell, so it must not outlive it, and after an attribute changes the cell
// has to be read again before fieldat, inmaterial or intercept see the new value.
const SolenoidRTD* read(Cell* c)
{
    solenoid_type.readcell(c, nullptr);
    return reinterpret_cast<const SolenoidRTD*>(c->rt.rtd);
}

// fieldat adds to the array it is given, so F has to start at zero for F[5], the z component of
// the magnetic field, to be this solenoid's alone. The cell must have been read first.
double bz(const Cell* c, double x, double y, double z, double t = 0)
{
    double F[6] = {0, 0, 0, 0, 0, 0};
    solenoid_type.fieldat(c->rt.rtd, x, y, z, t, F);
    return F[5];
}

} // namespace

TEST(Solenoid, ReadsAttributesAndDefaults)
{
    Frame f{Vec{1, 2, 3}, Mat_roty(M_PI / 2)}; // local z along global x
    CellPtr c = solenoid(0.1, 2, 1.5, f);
    const SolenoidRTD* s = read(c.get());
    EXPECT_DOUBLE_EQ(s->start[0], 1);
    EXPECT_DOUBLE_EQ(s->start[2], 3);
    // The axis is the unit vector times the length: local z turned onto global x, times 2, gives
    // (2, 0, 0).
    EXPECT_NEAR(s->axis[0], 2, 1e-15);
    EXPECT_NEAR(s->axis[2], 0, 1e-15);
    EXPECT_NEAR(s->unit[0], 1, 1e-15);
    EXPECT_DOUBLE_EQ(s->length, 2);
    EXPECT_DOUBLE_EQ(s->outer, 0.5);
    EXPECT_EQ(s->offtime, 1e20);
    EXPECT_EQ(s->ontime, -1e20);
    // The second read has to replace the defaults that the first one stored: 0.5 for the outer
    // radius and the two far-off times.
    Cell_setnum(c.get(), "outerradius", 0.3);
    Cell_setnum(c.get(), "OnTime", 1e-9);
    Cell_setnum(c.get(), "OffTime", 2e-9);
    s = read(c.get());
    EXPECT_DOUBLE_EQ(s->outer, 0.3);
    EXPECT_EQ(s->ontime, 1e-9);
    EXPECT_EQ(s->offtime, 2e-9);
}

// With on before off, the field exists for on < t <= off: at 1 ns and 2 ns it is absent at t = 1
// ns but present at t = 2 ns. With on after off the window is inverted: for on = 2 ns and off = 1
// ns it is absent at 1.5 ns and present at 0.5 and 2.5 ns.
TEST(Solenoid, OnOffRule)
{
    struct Case {
        double on, off, t;
        bool field;
    } cases[] = {
        {1e-9, 2e-9, 1.5e-9, true},  {1e-9, 2e-9, 0.5e-9, false}, {1e-9, 2e-9, 2.5e-9, false},
        {1e-9, 2e-9, 2e-9, true},    {1e-9, 2e-9, 1e-9, false},   {2e-9, 1e-9, 1.5e-9, false},
        {2e-9, 1e-9, 0.5e-9, true},  {2e-9, 1e-9, 2.5e-9, true},  {-1e20, 1e20, 0, true},
    };
    for (const Case& k : cases) {
        CellPtr c = solenoid(0.1, 1, 2);
        Cell_setnum(c.get(), "OnTime", k.on);
        Cell_setnum(c.get(), "OffTime", k.off);
        const SolenoidRTD* s = read(c.get());
        EXPECT_EQ(Solenoid_ison(s, k.t), k.field) << k.on << " " << k.off << " " << k.t;
        EXPECT_EQ(bz(c.get(), 0, 0, 0.5, k.t) != 0, k.field) << k.on << " " << k.off << " " << k.t;
        // The coil is material only while the solenoid is on.
        EXPECT_EQ(solenoid_type.inmaterial(c->rt.rtd, 0.2, 0, 0.5, k.t), k.field);
    }
}

// With a = 0.1 the limit lies at r = 0.12. The points sit a tiny relative distance to either side
// of it, so rounding at the limit itself does not decide the result.
TEST(Solenoid, CutOffBeyondOnePointTwoRadii)
{
    CellPtr c = solenoid(0.1, 1, 2);
    read(c.get());
    EXPECT_NE(bz(c.get(), 0.12 * (1 - 1e-12), 0, 0.5), 0);
    EXPECT_NE(bz(c.get(), 0, -0.12 * (1 - 1e-12), 0.5), 0);
    EXPECT_EQ(bz(c.get(), 0.12 * (1 + 1e-9), 0, 0.5), 0);
    double F[6] = {0, 0, 0, 0, 0, 0};
    // Here r = sqrt(0.04 + 0.09) = 0.36, well past 0.12, and all six components must be exactly
    // zero, not merely small.
    solenoid_type.fieldat(c->rt.rtd, 0.2, 0.3, 0.5, 0, F);
    for (double v : F)
        EXPECT_EQ(v, 0);
}

// Zero field leaves the coil solid: x = 0.3 lies between a = 0.1 and the default b = 0.5. With
// zero radius the field must be exactly 0 both on and off the axis; comparing with 0 also fails on
// a NaN, which a division by the radius could produce.
TEST(Solenoid, NoFieldWithoutFieldOrRadiusButStillACoil)
{
    CellPtr zero = solenoid(0.1, 1, 0);
    read(zero.get());
    EXPECT_EQ(bz(zero.get(), 0, 0, 0.5), 0);
    EXPECT_TRUE(solenoid_type.inmaterial(zero->rt.rtd, 0.3, 0, 0.5, 0));
    CellPtr thin = solenoid(0, 1, 2);
    Cell_setnum(thin.get(), "outerradius", 0.1);
    read(thin.get());
    EXPECT_EQ(bz(thin.get(), 0, 0, 0.5), 0);
    EXPECT_EQ(bz(thin.get(), 1e-3, 0, 0.5), 0);
}

TEST(Solenoid, FieldAddsToWhatIsThere)
{
    CellPtr c = solenoid(0.1, 1, 2);
    read(c.get());
    double F[6] = {1, 2, 3, 4, 5, 6};
    solenoid_type.fieldat(c->rt.rtd, 0, 0, 0.5, 0, F);
    EXPECT_EQ(F[0], 1);
    EXPECT_EQ(F[3], 4);
    // On the axis at mid-length a finite solenoid gives B0 (L/2) / sqrt((L/2)^2 + a^2) = 2 * 0.5 /
    // sqrt(0.26), about 1.961, which is added to the 6 already there.
    EXPECT_NEAR(F[5], 6 + 2 * 0.5 / std::sqrt(0.25 + 0.01), 1e-12);
}

// The interior is open on all sides: a < r < b and 0 < z < L, so points exactly on a wall or face
// are outside. The last two rows show that the true radius counts: (0.3, 0.3) has r = 0.424 and is
// inside, (0.4, 0.4) has r = 0.566 and is not.
TEST(Solenoid, InMaterialIsTheCoilInterior)
{
    CellPtr c = solenoid(0.1, 1, 2);
    read(c.get()); // b = 0.5
    struct Case {
        double x, y, z;
        bool inside;
    } cases[] = {
        {0.3, 0, 0.5, true},   {0, -0.49, 0.01, true}, {0.05, 0, 0.5, false}, {0.1, 0, 0.5, false},
        {0.5, 0, 0.5, false},  {0.3, 0, 0, false},     {0.3, 0, 1, false},    {0.3, 0, -0.1, false},
        {0.3, 0.3, 0.5, true}, {0.4, 0.4, 0.5, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(solenoid_type.inmaterial(c->rt.rtd, k.x, k.y, k.z, 0), k.inside) << k.x << " " << k.y << " " << k.z;
}

TEST(Solenoid, BoxCoversCoilAndThirteenRadiiOfFringe)
{
    Frame f{Vec{1, 0, 2}, Mat_identity()};
    CellPtr c = solenoid(0.1, 1, 2, f);
    read(c.get());
    // An inverted box holds nothing, so the limits found afterwards come from initrtd alone.
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] = 1e20;
        c->rt.boxmax[k] = -1e20;
    }
    solenoid_type.initrtd(c->rt.rtd, c.get());
    EXPECT_NEAR(c->rt.boxmin[2], 2 - 1.3, 1e-6);
    EXPECT_NEAR(c->rt.boxmax[2], 3 + 1.3, 1e-6);
    EXPECT_NEAR(c->rt.boxmin[0], 0.5, 1e-3);
    EXPECT_NEAR(c->rt.boxmax[0], 1.5, 1e-3); // 63 points of the rim: within 1e-3 of b
    EXPECT_NEAR(c->rt.boxmin[1], -0.5, 1e-3);
    EXPECT_NEAR(c->rt.boxmax[1], 0.5, 1e-3);
    // A solenoid along a tilted axis: the box holds both faces' rims.
    Frame g{Vec{0, 0, 0}, Mat_mul(Mat_rotx(0.3), Mat_roty(0.5))};
    CellPtr d = solenoid(0.05, 2, 1, g);
    read(d.get());
    for (int k = 0; k < 3; k++) {
        d->rt.boxmin[k] = 1e20;
        d->rt.boxmax[k] = -1e20;
    }
    solenoid_type.initrtd(d->rt.rtd, d.get());
    Vec u = Mat_col(g.m, 2);
    // Thirteen radii of 0.05 are 0.65, so these are the axis points at the two ends of the fringe,
    // 0.65 before the start and 0.65 past the length of 2.
    for (double t : {-0.65, 2.65})
        for (int k = 0; k < 3; k++) {
            // The comparisons act as 0 or 1 and pick component k of the point t * u.
            double p = (t * u).x * (k == 0) + (t * u).y * (k == 1) + (t * u).z * (k == 2);
            EXPECT_LE(d->rt.boxmin[k], p + 1e-6);
            EXPECT_GE(d->rt.boxmax[k], p - 1e-6);
        }
}

namespace {

// A muon at p moving with velocity v (m/s) at time 0, and where it is at time t
// in free flight (the intercept's crossing finder flies it with no field).
struct Flight {
    Particle p0, p1;
};

// Both ends carry the same U = gamma * v, since nothing bends or slows the flight; only the
// position advances, by v * t. The speed must stay below that of light for gamma to exist.
Flight flight(Vec p, Vec v, double t)
{
    species_build();
    Flight f{Particle_new(1, 1), Particle_new(1, 1)};
    double g = gamma_fromvelocity(v.x, v.y, v.z);
    for (Particle* q : {&f.p0, &f.p1}) {
        q->species = MUPLUS;
        q->Ux = g * v.x;
        q->Uy = g * v.y;
        q->Uz = g * v.z;
    }
    f.p0.x = p.x, f.p0.y = p.y, f.p0.z = p.z;
    f.p1.x = p.x + v.x * t, f.p1.y = p.y + v.y * t, f.p1.z = p.z + v.z * t;
    return f;
}

} // namespace

// Each flight covers 0.1 m, so the starting points are chosen to cross at most one coil surface.
// The outer wall row goes from y = -0.56 to -0.46 and meets r = 0.5 after 0.06 m, which gives
// tcross = 0.06 / v = 0.6 ns.
TEST(Solenoid, CoilFacesAndWallsStopParticles)
{
    CellPtr c = solenoid(0.1, 1, 2);
    read(c.get()); // a = 0.1, b = 0.5, coil from z = 0 to 1
    const double v = 1e8, dt = 1e-9; // 0.1 m per step
    struct Case {
        const char* what;
        Vec p, dir;
        bool stopped;
        double tcross; // s, when stopped
    } cases[] = {
        {"start face on the coil", {0.3, 0, -0.05}, {0, 0, 1}, true, 0.05 / v},
        {"start face in the bore", {0.05, 0, -0.05}, {0, 0, 1}, false, 0},
        {"start face outside the coil", {0, 0.6, -0.05}, {0, 0, 1}, false, 0},
        {"end face from behind", {0.3, 0, 1.04}, {0, 0, -1}, true, 0.04 / v},
        {"inner wall from the bore", {0.07, 0, 0.5}, {1, 0, 0}, true, 0.03 / v},
        {"outer wall from outside", {0, -0.56, 0.2}, {0, 1, 0}, true, 0.06 / v},
        {"wall beyond the coil's end", {0.07, 0, 1.2}, {1, 0, 0}, false, 0},
        {"inside the bore along the axis", {0, 0, 0.4}, {0, 0, 1}, false, 0},
    };
    for (const Case& k : cases) {
        Flight f = flight(k.p, v * k.dir, dt);
        Particle out = f.p1;
        double tout = -1;
        bool hit = solenoid_type.intercept(c->rt.rtd, &f.p0, &f.p1, 0, dt, 0, nullptr, nullptr, &out, &tout);
        EXPECT_EQ(hit, k.stopped) << k.what;
        if (hit) {
            EXPECT_EQ(out.state, PARTICLE_STOPPED) << k.what;
            EXPECT_NEAR(tout, k.tcross, 1e-6 * dt) << k.what;
        }
    }
    // Off at the start of the step: no coil at all.
    Cell_setnum(c.get(), "OffTime", -1);
    read(c.get());
    // This is the flight of the first row, which was stopped while the solenoid was on. With off
    // at -1 s and on at its default of -1e20, time 0 lies after the window.
    Flight f = flight(Vec{0.3, 0, -0.05}, Vec{0, 0, v}, dt);
    Particle out = f.p1;
    double tout;
    EXPECT_FALSE(solenoid_type.intercept(c->rt.rtd, &f.p0, &f.p1, 0, dt, 0, nullptr, nullptr, &out, &tout));
}

TEST(Solenoid, EarliestCoilSurfaceWins)
{
    CellPtr c = solenoid(0.1, 1, 2);
    read(c.get());
    // From the bore out through the inner wall and on through the outer wall in one step.
    const double v = 2e8, dt = 3e-9;
    // The flight runs from x = 0 to 0.6 m and meets the inner wall at 0.5 ns and the outer one at
    // 2.5 ns. The stop must be at the inner wall, whatever order the surfaces are tried in.
    Flight f = flight(Vec{0, 0, 0.5}, Vec{v, 0, 0}, dt);
    Particle out = f.p1;
    double tout = -1;
    ASSERT_TRUE(solenoid_type.intercept(c->rt.rtd, &f.p0, &f.p1, 0, dt, 0, nullptr, nullptr, &out, &tout));
    EXPECT_NEAR(tout, 0.1 / v, 1e-6 * dt);
    EXPECT_NEAR(out.x, 0.1, 1e-6);
}
