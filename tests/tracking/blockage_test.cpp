/*
 * Checks solid obstacles of five shapes: how attributes become run-time sizes, which points lie
 * inside, how large the box is, and where a particle's step is cut or ended. blockage() builds a
 * cell and runs readcell at once, because the run-time data must be filled before rtd(), initrtd,
 * inmaterial or intercept can use it. fly() turns two points into the particle states at the ends
 * of a step and hands them to intercept. The tables give points in the blockage's own frame, and
 * most checks place that frame shifted and turned, so the conversion from global coordinates is
 * exercised too.
 */
#include "tests/tracking/componenttest.h"
#include "tracking/components/blockage.h"

#include <cmath>
#include <unistd.h>

namespace {

// Attributes have to be set before readcell, which copies them into the run-time data. A test that
// changes one later must call readcell again, as SurfaceCrossings does.
CellPtr blockage(const char* type, std::initializer_list<std::pair<const char*, double>> attrs,
                 const Frame& place = Frame_identity())
{
    CellPtr c = testcell("blk", type, place);
    for (auto& a : attrs)
        Cell_setnum(c.get(), a.first, a.second);
    c->rt.ctype = &blockage_type;
    blockage_type.readcell(c.get(), nullptr);
    return c;
}

// A view into the cell's own storage, not a copy: it is valid only while the CellPtr lives and
// shows the result of the latest readcell.
const BlockageRTD* rtd(const CellPtr& c) { return reinterpret_cast<const BlockageRTD*>(c->rt.rtd); }

TEST(Blockage, ReadsTheFiveShapes)
{
    // The part of the type before the dash picks the shape, in either case. A radius of 0.5 gives
    // a cuboid full sides of 1, but for round shapes it is the half-axis itself. It also wins over
    // other sizes: the spheroid with radius 0.7 ignores Zsize 3, and the annulus takes 0.6 over an
    // OuterRadius of 0.5. The toroid keeps its major radius in X and Y and its minor one in Z and
    // r.
    struct Case {
        const char* type;
        std::initializer_list<std::pair<const char*, double>> attrs;
        int shape;
        double X, Y, Z, r;
    } cases[] = {
        {"Cuboid-blockage", {{"radius", 0.5}}, BLOCKAGE_CUBOID, 1, 1, 1, 0},
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 2}, {"Length", 3}}, BLOCKAGE_CUBOID, 1, 2, 3, 0},
        {"Cylinder-blockage", {{"radius", 0.4}, {"Length", 2}}, BLOCKAGE_CYLINDER, 0.4, 0.4, 2, 0},
        {"SPHEROID-x", {{"Xsize", 1}, {"Ysize", 2}, {"Zsize", 3}}, BLOCKAGE_SPHEROID, 1, 2, 3, 0},
        {"spheroid-blockage", {{"radius", 0.7}, {"Zsize", 3}}, BLOCKAGE_SPHEROID, 0.7, 0.7, 0.7, 0},
        {"Annulus-blockage", {{"OuterRadius", 0.5}, {"InnerRadius", 0.4}, {"Zsize", 0.2}}, BLOCKAGE_ANNULUS, 0.5,
         0.5, 0.2, 0.4},
        {"annulus-blockage", {{"radius", 0.6}, {"OuterRadius", 0.5}, {"Length", 1}}, BLOCKAGE_ANNULUS, 0.6, 0.6, 1,
         0},
        {"Toroid-blockage", {{"MajorRadius", 1}, {"MinorRadius", 0.2}}, BLOCKAGE_TOROID, 1, 1, 0.2, 0.2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        CellPtr c = blockage(k.type, k.attrs);
        EXPECT_EQ(rtd(c)->shape, k.shape);
        EXPECT_DOUBLE_EQ(rtd(c)->X, k.X);
        EXPECT_DOUBLE_EQ(rtd(c)->Y, k.Y);
        EXPECT_DOUBLE_EQ(rtd(c)->Z, k.Z);
        EXPECT_DOUBLE_EQ(rtd(c)->r, k.r);
        // -1 marks an absorption length that was not given. It must stay distinct from 0, which is
        // a real setting and stops particles at once.
        EXPECT_EQ(rtd(c)->lambda, -1);
    }
    CellPtr c = blockage("Cylinder-blockage", {{"radius", 0.5}, {"Zsize", 0.1}, {"AbsorptionLength", 0}});
    // readcell also writes the shape name, without the dash and the rest, back into the cell.
    EXPECT_STREQ(Cell_getstr(c.get(), "Type"), "Cylinder");
    EXPECT_EQ(rtd(c)->lambda, 0);
    // Without a dash the "Type" attribute decides.
    CellPtr t = testcell("blk", "blockage");
    Cell_setstr(t.get(), "Type", "spheroid");
    Cell_setnum(t.get(), "radius", 2);
    blockage_type.readcell(t.get(), nullptr);
    EXPECT_EQ(rtd(t)->shape, BLOCKAGE_SPHEROID);
}

TEST(Blockage, UnknownShapeIsFatal)
{
    // The first type has neither a dash nor a "Type" attribute; the second has a dash but no known
    // shape before it.
    for (const char* type : {"blockage", "Pyramid-blockage"}) {
        CellPtr c = testcell("wall7", type);
        // Death tests compare their pattern with standard error, so the child process first sends
        // its standard output there. The parent's output is not touched.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                blockage_type.readcell(c.get(), nullptr);
            },
            testing::ExitedWithCode(1), std::string("\\[FATAL\\] Blockage 'wall7' of type '") + type + "' has no shape");
    }
}

TEST(Blockage, InsideTestsAndBoxes)
{
    struct Point {
        double x, y, z;
        bool inside;
    };
    // The origin differs by shape: a cuboid starts at one corner, a cylinder and an annulus are
    // centred on the axis but start at z = 0, and a spheroid and a toroid are centred on the
    // origin. For the last toroid point, 0.85 lies 0.15 from the ring radius and z is 0.15, a
    // distance of 0.212 and so just outside the minor radius of 0.2.
    struct Case {
        const char* type;
        std::initializer_list<std::pair<const char*, double>> attrs;
        std::initializer_list<Point> points;
        double lo[3], hi[3];
    } cases[] = {
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 2}, {"Zsize", 3}},
         {{0.5, 1, 1.5, true}, {0.01, 0.01, 0.01, true}, {-0.001, 1, 1, false}, {-0.5, 1, 1.5, false}, {0.5, 2.1, 1, false}},
         {0, 0, 0}, {1, 2, 3}},
        {"cylinder-blockage", {{"Xsize", 1}, {"Ysize", 0.5}, {"Zsize", 2}},
         {{0.9, 0, 1, true}, {0, 0.45, 0.1, true}, {0, 0.55, 1, false}, {0, 0, -0.1, false}, {0, 0, 2.1, false}},
         {-1, -0.5, 0}, {1, 0.5, 2}},
        {"spheroid-blockage", {{"Xsize", 1}, {"Ysize", 2}, {"Zsize", 3}},
         {{0, 0, 2.9, true}, {0, 0, -2.9, true}, {0.8, 0, 0, true}, {0.8, 1.5, 0, false}, {0, 0, 3.1, false}},
         {-1, -2, -3}, {1, 2, 3}},
        {"annulus-blockage", {{"OuterRadius", 1}, {"InnerRadius", 0.5}, {"Zsize", 1}},
         {{0.75, 0, 0.5, true}, {0, -0.9, 0.5, true}, {0.3, 0, 0.5, false}, {1.1, 0, 0.5, false},
          {0.75, 0, 1.5, false}},
         {-1, -1, 0}, {1, 1, 1}},
        {"toroid-blockage", {{"MajorRadius", 1}, {"MinorRadius", 0.2}},
         {{1, 0, 0, true}, {0, 1.15, 0, true}, {1, 0, 0.15, true}, {1, 0, 0.25, false}, {0, 0, 0, false},
          {1.25, 0, 0, false}, {0.85, 0, 0.15, false}},
         {-1.2, -1.2, -0.2}, {1.2, 1.2, 0.2}},
    };
    // Turns about two axes make the matrix differ from its transpose, so a rotation applied the
    // wrong way round would show.
    Frame f{Vec{1, -2, 3}, Mat_roty(0.4) * Mat_rotx(-0.3)};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        CellPtr c = blockage(k.type, k.attrs, f);
        for (const Point& p : k.points) {
            SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << ", " << p.z);
            // The same point is tested in local and then in global coordinates. If only the second
            // check fails, look at the frame conversion, not at the shape.
            EXPECT_EQ(blockage_insidelocal(rtd(c), p.x, p.y, p.z), p.inside);
            Vec g = Frame_toglobal(f, Vec{p.x, p.y, p.z});
            EXPECT_EQ(blockage_type.inmaterial(c->rt.rtd, g.x, g.y, g.z, 0), p.inside);
        }
        // The box: the eight corners of the local box, turned with the frame.
        CellPtr plain = blockage(k.type, k.attrs);
        // With the identity frame the box must equal the table's limits exactly, apart from
        // rounding.
        blockage_type.initrtd(plain->rt.rtd, plain.get());
        for (int a = 0; a < 3; a++) {
            EXPECT_NEAR(plain->rt.boxmin[a], k.lo[a], 1e-12);
            EXPECT_NEAR(plain->rt.boxmax[a], k.hi[a], 1e-12);
        }
        blockage_type.initrtd(c->rt.rtd, c.get());
        // The three bits of i pick the low or high limit on x, y and z: i = 5 takes high x, low y
        // and high z. The checks ask only that the box holds the corners at its lower x and upper
        // z faces.
        for (int i = 0; i < 8; i++) {
            Vec g = Frame_toglobal(f, Vec{i & 1 ? k.hi[0] : k.lo[0], i & 2 ? k.hi[1] : k.lo[1], i & 4 ? k.hi[2] : k.lo[2]});
            EXPECT_GE(g.x, c->rt.boxmin[0] - 1e-12);
            EXPECT_LE(g.z, c->rt.boxmax[2] + 1e-12);
        }
    }
}

// When found is false, out and t carry no result, so look at found first.
struct Result {
    bool found;
    Particle out;
    double t;
};

// A proton from local a to local b in 10 ns, field-free.
Result fly(const CellPtr& c, Vec a, Vec b, double t1 = 1e-8, uint32_t id = 1)
{
    const Frame& f = c->rt.place;
    Vec v = (b - a) * (1 / t1);
    // Particles carry gamma times velocity, so v is scaled before use. For 0.4 m in 10 ns, v is
    // 4e7 m/s and g about 1.009. The points must lie less than about 3 m apart for the default
    // time, or the speed would reach that of light and the root would fail.
    double g = 1 / std::sqrt(1 - Vec_length2(v) / SPEED_OF_LIGHT2);
    // The position goes through the whole frame, but the velocity is only turned: shifting it by
    // the frame's origin would be wrong.
    Particle p0 = testparticle(PROTON, Frame_toglobal(f, a), f.m * (v * g), id);
    Particle p1 = flown(p0, 0, t1);
    Result r{false, {}, -1};
    r.found = blockage_type.intercept(c->rt.rtd, &p0, &p1, 0, t1, 0, nullptr, nullptr, &r.out, &r.t);
    return r;
}

// Surface crossings of every shape: the step is cut where the path meets the face.
TEST(Blockage, SurfaceCrossings)
{
    // For the first cuboid, z runs from -0.1 to 0.3 and meets the face at 0 after 0.1 / 0.4 = 0.25
    // of the step. The second leaves through z = 1 and is cut at the same fraction, so exits count
    // like entries. The cases marked -1 pass beside the cuboid, beyond the cylinder's end and
    // through the hole of the annulus.
    struct Case {
        const char* type;
        std::initializer_list<std::pair<const char*, double>> attrs;
        Vec a, b;
        double fraction; // of the step at the crossing; negative: no crossing
    } cases[] = {
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 1}, {"Zsize", 1}}, {0.5, 0.5, -0.1}, {0.5, 0.5, 0.3}, 0.25},
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 1}, {"Zsize", 1}}, {0.5, 0.5, 0.9}, {0.5, 0.5, 1.3}, 0.25},
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 1}, {"Zsize", 1}}, {-0.2, 0.5, 0.5}, {0.2, 0.5, 0.5}, 0.5},
        {"cuboid-blockage", {{"Xsize", 1}, {"Ysize", 1}, {"Zsize", 1}}, {1.5, 0.5, -0.1}, {1.5, 0.5, 0.3}, -1},
        {"cylinder-blockage", {{"radius", 0.5}, {"Zsize", 1}}, {0, 0, -0.2}, {0, 0, 0.2}, 0.5},
        {"cylinder-blockage", {{"radius", 0.5}, {"Zsize", 1}}, {0.3, 0, 0.5}, {0.7, 0, 0.5}, 0.5},
        {"cylinder-blockage", {{"radius", 0.5}, {"Zsize", 1}}, {0.3, 0, 1.2}, {0.7, 0, 1.2}, -1},
        {"spheroid-blockage", {{"radius", 0.5}}, {0, 0, -0.7}, {0, 0, -0.3}, 0.5},
        {"annulus-blockage", {{"OuterRadius", 1}, {"InnerRadius", 0.5}, {"Zsize", 1}}, {0.3, 0, 0.5}, {0.7, 0, 0.5},
         0.5},
        {"annulus-blockage", {{"OuterRadius", 1}, {"InnerRadius", 0.5}, {"Zsize", 1}}, {0.2, 0, -0.2}, {0.2, 0, 0.2},
         -1},
        {"annulus-blockage", {{"OuterRadius", 1}, {"InnerRadius", 0.5}, {"Zsize", 1}}, {0.8, 0, -0.2}, {0.8, 0, 0.2},
         0.5},
        {"toroid-blockage", {{"MajorRadius", 1}, {"MinorRadius", 0.2}}, {0.6, 0, 0}, {1, 0, 0}, 0.5},
    };
    Frame f{Vec{0.3, 0.2, 5}, Mat_rotz(0.7) * Mat_roty(0.1)};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << " " << k.a.x << "," << k.a.z);
        CellPtr c = blockage(k.type, k.attrs, f);
        // The length must be given, because without one the blockage intercepts nothing. The cell
        // was already read without it, hence the second readcell.
        Cell_setnum(c.get(), "AbsorptionLength", 1e6); // practically never absorbs
        blockage_type.readcell(c.get(), nullptr);
        Result r = fly(c, k.a, k.b);
        if (k.fraction < 0) {
            EXPECT_FALSE(r.found);
            continue;
        }
        ASSERT_TRUE(r.found);
        // The tolerance is one millionth of the 10 ns step.
        EXPECT_NEAR(r.t, k.fraction * 1e-8, 1e-14);
        // A crossing only shortens the step; the particle stays active, and absorption is decided
        // from the surface onward.
        EXPECT_EQ(r.out.state, PARTICLE_ACTIVE);
    }
}

TEST(Blockage, Absorption)
{
    // The default absorption length: the blockage only scatters, never stops.
    CellPtr none = blockage("cuboid-blockage", {{"radius", 0.5}});
    // Neither a step through the face nor one wholly inside is intercepted.
    EXPECT_FALSE(fly(none, {0.5, 0.5, -0.1}, {0.5, 0.5, 0.3}).found);
    EXPECT_FALSE(fly(none, {0.5, 0.5, 0.4}, {0.5, 0.5, 0.6}).found);

    // Length 0: the step is cut at the surface, then the particle stops just inside.
    CellPtr black = blockage("cuboid-blockage", {{"radius", 0.5}, {"AbsorptionLength", 0}});
    Result in = fly(black, {0.5, 0.5, -0.1}, {0.5, 0.5, 0.3});
    ASSERT_TRUE(in.found);
    EXPECT_EQ(in.out.state, PARTICLE_ACTIVE);
    EXPECT_NEAR(in.t, 0.25e-8, 1e-14);
    // This step starts 1 mm inside, so the particle stops where it is, at time 0, and not at the
    // end of the step.
    Result stop = fly(black, {0.5, 0.5, 0.001}, {0.5, 0.5, 0.3});
    ASSERT_TRUE(stop.found);
    EXPECT_EQ(stop.out.state, PARTICLE_STOPPED);
    EXPECT_EQ(stop.t, 0);
    EXPECT_NEAR(stop.out.z, 0.001, 1e-12);

    // A thin spheroid passed within one step: no surface sign change, so only the
    // step's midpoint is tested, and it lies inside.
    CellPtr thin = blockage("spheroid-blockage", {{"radius", 0.01}, {"AbsorptionLength", 0}});
    Result t = fly(thin, {0, 0, -0.5}, {0, 0, 0.5});
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.out.state, PARTICLE_STOPPED);

    // A long absorption length deep inside: not absorbed within the step; the
    // particle reaches the step's end with its stream moved on by the one draw.
    CellPtr grey = blockage("cuboid-blockage", {{"radius", 5}, {"AbsorptionLength", 1e6}});
    // Radius 5 gives a cube from 0 to 10, so the path is far from every face. The chance of
    // absorption over 0.2 m is about 0.2 / 1e6, or 2e-7.
    Result go = fly(grey, {5, 5, 4}, {5, 5, 4.2});
    ASSERT_TRUE(go.found);
    EXPECT_EQ(go.out.state, PARTICLE_ACTIVE);
    // found is true here without a crossing: the returned state is the one at the end of the step.
    EXPECT_EQ(go.t, 1e-8);
    EXPECT_NEAR(go.out.z, 4.2, 1e-9);
    // The comparison uses a fresh particle's counter, so the test does not depend on the number it
    // starts from.
    EXPECT_EQ(go.out.sequence, testparticle(PROTON, {}, {}).sequence + 1);
}

} // namespace
