/*
 * Checks how aperture cells read their attributes, act on a particle that crosses their plane, set
 * their bounding box and write their crossing log. A test builds a cell with aperture(), which
 * runs readcell to fill the run-time data, and then sends muons through it with cross(), which
 * calls intercept on a short step around the plane. The returned particle state, time and energy
 * ratios are compared with values worked out by hand. The log tests also depend on the
 * process-wide threadcount, which picks the file name, so they set it back to 1, and they call
 * aperture_flushlogs() before reading a file.
 */
#include "tests/tracking/componenttest.h"
#include "tracking/components/aperture.h"
#include "tracking/threads.h"

#include <cmath>
#include <thread>

namespace {

constexpr double MEV = JOULES_PER_MEV;

// The outcome of one intercept call; t keeps its starting value of -1 unless intercept writes a
// crossing time.
struct Hit {
    bool found;
    Particle out;
    double t;
};

// A muon along +z through the plane z = 0 of the cell at local (x, y), crossing at t = 1e-11.
Hit cross(Cell* cell, double x, double y, double T = 200 * MEV, int worker = 0, Vec dir = Vec{0, 0, 1},
          Simulation* sim = nullptr)
{
    const double E0 = species_restenergy(MUPLUS);
    double U = U_fromkinetic(T, E0), v = speed_fromU(U);
    Vec d = Vec_unit(dir);
    const Frame& f = cell->rt.place;
    // Backing off from the target point along the flight direction by the distance covered in
    // 1e-11 s makes the particle meet the plane at local (x, y) halfway through the 2e-11 s step,
    // also when dir is slanted.
    Vec start = Frame_toglobal(f, Vec{x, y, 0} - d * (v * 1e-11));
    // The momentum is only rotated into the global frame, while the start point is rotated and
    // shifted.
    Particle p0 = testparticle(MUPLUS, start, f.m * (d * U));
    Particle p1 = flown(p0, 0, 2e-11);
    Hit h{false, {}, -1};
    h.found = cell->rt.ctype->intercept(cell->rt.rtd, &p0, &p1, 0, 2e-11, worker, nullptr, sim, &h.out, &h.t);
    return h;
}

CellPtr aperture(const char* type, std::initializer_list<std::pair<const char*, double>> attrs,
                 const Frame& place = Frame_identity())
{
    CellPtr c = testcell("ap1", type, place);
    for (auto& a : attrs)
        Cell_setnum(c.get(), a.first, a.second);
    // cross() reaches intercept through this pointer, so it must be set before a cell is handed to
    // it.
    c->rt.ctype = &aperture_type;
    // Attributes take effect only when readcell runs, so a test that changes one later has to call
    // readcell again.
    aperture_type.readcell(c.get(), nullptr);
    return c;
}

// Views the cell's raw run-time storage as aperture data. The pointer is good only while the cell
// lives; a temporary cell lasts to the end of the full expression, which is enough for a single
// check.
const ApertureRTD* rtd(const CellPtr& c) { return reinterpret_cast<const ApertureRTD*>(c->rt.rtd); }

TEST(Aperture, ReadsShapesAndDefaults)
{
    struct Case {
        const char* type;
        int shape;
        int action;
        double radius; // param[2]
    } cases[] = {
        {"Circular-Aperture", APERTURE_CIRCLE, 0, 0.25}, {"moments-aperture", APERTURE_CIRCLE, 0, 0.25},
        {"output-aperture", APERTURE_CIRCLE, 0, 0.25},   {"finish-aperture", APERTURE_CIRCLE, -1, 0.25},
        {"rectangular-aperture", APERTURE_RECTANGLE, 0, 0.3}, {"edge-aperture", APERTURE_EDGE, 0, 0},
        {"odd-aperture", APERTURE_NONE, 0, 0},
    };
    for (const Case& k : cases) {
        // Each case gets both a radius and an x2, so param[2] shows which one the shape picked:
        // 0.25 for a circle, 0.3 for a rectangle, 0 for the others.
        CellPtr c = aperture(k.type, {{"radius", 0.25}, {"x2", 0.3}, {"outputfile", 0}});
        SCOPED_TRACE(k.type);
        EXPECT_EQ(rtd(c)->shape, k.shape);
        EXPECT_EQ(rtd(c)->action, k.action);
        EXPECT_EQ(rtd(c)->altaction, 4);
        EXPECT_DOUBLE_EQ(rtd(c)->param[2], k.radius);
    }
    EXPECT_DOUBLE_EQ(rtd(aperture("moments-aperture", {}))->param[2], 1);
    // A stopping attribute replaces the action of -1 that a finish aperture otherwise has.
    EXPECT_EQ(rtd(aperture("finish-aperture", {{"stopping", 1}}))->action, 1);
    CellPtr c = aperture("finish-aperture", {{"action", 7.9}, {"altaction", -2.5}, {"minenergy", 1e-12}});
    // Fractions are cut towards zero, not rounded: 7.9 gives 7 and -2.5 gives -2.
    EXPECT_EQ(rtd(c)->action, 7);
    EXPECT_EQ(rtd(c)->altaction, -2);
    EXPECT_EQ(rtd(c)->minenergy, 1e-12);
}

// The plate is 1 m wide around the opening; the step is cut at the plane either way.
TEST(Aperture, CircularPlate)
{
    CellPtr c = aperture("circular-aperture", {{"radius", 0.1}});
    // With a radius of 0.1 the plate spans 0.1 to 1.1 from the centre, so 1.0 still hits it and
    // 1.5 passes outside.
    struct Case {
        double x;
        int state;
    } cases[] = {{0.05, PARTICLE_ACTIVE}, {0.5, PARTICLE_STOPPED}, {1.0, PARTICLE_STOPPED}, {1.5, PARTICLE_ACTIVE}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x);
        Hit h = cross(c.get(), k.x, 0);
        ASSERT_TRUE(h.found);
        EXPECT_EQ(h.out.state, k.state);
        EXPECT_NEAR(h.t, 1e-11, 1e-17);
        EXPECT_NEAR(h.out.z, 0, 1e-9);
    }
    // A step that does not reach the plane: nothing.
    Particle p0 = testparticle(MUPLUS, Vec{0, 0, -1}, Vec{0, 0, 1e8});
    // At 1e8 gamma m/s a step of 1e-11 s covers at most 1 mm, far short of the plane 1 m ahead.
    Particle p1 = flown(p0, 0, 1e-11), out;
    double t;
    EXPECT_FALSE(aperture_type.intercept(c->rt.rtd, &p0, &p1, 0, 1e-11, 0, nullptr, nullptr, &out, &t));
}

TEST(Aperture, RectangularPlateInAPlacedFrame)
{
    Frame f{Vec{1, 2, 3}, Mat_rotx(0.3) * Mat_rotz(0.2)};
    CellPtr c = aperture("rectangular-aperture", {{"x1", -0.1}, {"y1", -0.2}, {"x2", 0.1}, {"y2", 0.3}}, f);
    // The plate reaches 1 m beyond each edge of the opening, to x = -1.1 and 1.1 and y = -1.2 and
    // 1.3. So -1.05 is stopped, while x = 1.2 and y = 1.35 pass outside it.
    struct Case {
        double x, y;
        int state;
    } cases[] = {
        {0, 0, PARTICLE_ACTIVE},      {0.09, 0.29, PARTICLE_ACTIVE}, {0.1001, 0, PARTICLE_STOPPED},
        {0, -0.5, PARTICLE_STOPPED},  {-1.05, 0, PARTICLE_STOPPED},  {1.2, 0, PARTICLE_ACTIVE},
        {0, 1.35, PARTICLE_ACTIVE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << ", " << k.y);
        Hit h = cross(c.get(), k.x, k.y, 200 * MEV, 0, Vec{0.2, -0.1, 1});
        ASSERT_TRUE(h.found);
        EXPECT_EQ(h.out.state, k.state);
    }
    // Edge apertures have no plate.
    CellPtr e = aperture("edge-aperture", {{"distance", 0.1}, {"normalx", 1}});
    Hit h = cross(e.get(), 0.5, 0);
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.out.state, PARTICLE_ACTIVE);
}

TEST(Aperture, EnergyWindowGivesActionsAndRatios)
{
    const double m = 150 * MEV, M = 250 * MEV;
    CellPtr c = aperture("finish-aperture", {{"radius", 0.2}, {"minenergy", m}, {"maxenergy", M}});
    Hit in = cross(c.get(), 0, 0, 200 * MEV);
    EXPECT_EQ(in.out.state, PARTICLE_FINISHED);
    EXPECT_DOUBLE_EQ(in.out.propertime, in.t);
    Hit low = cross(c.get(), 0, 0, 75 * MEV);
    EXPECT_EQ(low.out.state, PARTICLE_WRONGENERGY);
    EXPECT_DOUBLE_EQ(low.out.propertime, low.t);
    // Outside the window, decaytime carries the kinetic energy over the lower bound, 75 / 150 =
    // 0.5, and releasetime carries it over the upper bound, 75 / 250 = 0.3. The propertime field
    // holds the crossing time.
    EXPECT_NEAR(low.out.decaytime, 0.5, 1e-9);
    EXPECT_NEAR(low.out.releasetime, 0.3, 1e-9);
    Hit high = cross(c.get(), 0, 0, 500 * MEV);
    EXPECT_EQ(high.out.state, PARTICLE_WRONGENERGY);
    EXPECT_NEAR(high.out.releasetime, 2, 1e-9);

    // Only a lower bound: the upper ratio is 0.
    CellPtr lo = aperture("finish-aperture", {{"radius", 0.2}, {"minenergy", m}});
    EXPECT_EQ(cross(lo.get(), 0, 0, 75 * MEV).out.releasetime, 0);
    // Stopping: every particle within the window stops.
    CellPtr st = aperture("circular-aperture", {{"radius", 0.2}, {"stopping", 1}, {"maxenergy", M}});
    EXPECT_EQ(cross(st.get(), 0, 0).out.state, PARTICLE_STOPPED);
    EXPECT_EQ(cross(st.get(), 0, 0, 500 * MEV).out.state, PARTICLE_WRONGENERGY);
    // Alternative action 0: outside the window nothing happens, but the step is cut.
    CellPtr none = aperture("circular-aperture", {{"radius", 0.2}, {"altaction", 0}, {"maxenergy", M}});
    Hit h = cross(none.get(), 0, 0, 500 * MEV);
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.out.state, PARTICLE_ACTIVE);
    EXPECT_EQ(h.out.propertime, cross(none.get(), 0, 0, 500 * MEV).out.propertime);
}

TEST(Aperture, Boxes)
{
    CellPtr c = aperture("circular-aperture", {{"radius", 0.1}}, Frame{Vec{0, 0, 2}, Mat_identity()});
    aperture_type.initrtd(c->rt.rtd, c.get());
    EXPECT_NEAR(c->rt.boxmax[0], 1.1, 1e-6);
    EXPECT_NEAR(c->rt.boxmin[0], -1.1, 1e-5);
    // The expected top lies 0.001 rad off the vertical, about 5.5e-7 below 1.1; the tolerance of
    // 1e-9 is tight enough to tell the two apart.
    EXPECT_NEAR(c->rt.boxmax[1], 1.1 * std::sin(M_PI / 2 - 0.001), 1e-9);
    EXPECT_DOUBLE_EQ(c->rt.boxmin[2], 2);
    EXPECT_DOUBLE_EQ(c->rt.boxmax[2], 2);
    CellPtr r = aperture("rectangular-aperture", {{"x1", -0.1}, {"y1", -0.2}, {"x2", 0.1}, {"y2", 0.3}});
    aperture_type.initrtd(r->rt.rtd, r.get());
    EXPECT_DOUBLE_EQ(r->rt.boxmin[0], -1.1);
    EXPECT_DOUBLE_EQ(r->rt.boxmax[1], 1.3);
    CellPtr e = aperture("edge-aperture", {});
    aperture_type.initrtd(e->rt.rtd, e.get());
    EXPECT_GT(e->rt.boxmin[0], e->rt.boxmax[0]); // no box: it never acts
}

class ApertureLog : public InTempFolder {};

TEST_F(ApertureLog, LinesWithHeaderPerWorker)
{
    Frame f{Vec{0, 0, 1}, Mat_rotz(M_PI / 2)}; // local x is global y
    CellPtr c = aperture("output-aperture", {{"radius", 0.2}}, f);
    Cell_setstr(c.get(), "outputfile", "beam.csv");
    // aperture() has already run readcell, so a second run is needed to pick up the file name.
    aperture_type.readcell(c.get(), nullptr);
    ASSERT_STREQ(rtd(c)->outputfile, "beam.csv");
    threadcount = 1;
    Hit h = cross(c.get(), 0.05, -0.02);
    cross(c.get(), 0, 0, 200 * MEV, 0);
    aperture_flushlogs();
    std::string text = read("beam.csv");
    const std::string header = "x,y(m),t(s),Vx,Vy,Vz(gamma m/s),species,wt\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0);
    EXPECT_EQ(text.find(header, 1), std::string::npos);
    double x, y, t, ux, uy, uz, w;
    char species[32];
    // All eight fields must parse; the width of 31 leaves room for the terminator in species.
    ASSERT_EQ(sscanf(text.c_str() + header.size(), "%lg,%lg,%lg,%lg,%lg,%lg,%31[^,],%lg", &x, &y, &t, &ux, &uy, &uz,
                     species, &w),
              8);
    // Position and momentum are logged in the cell's own frame: the quarter turn would otherwise
    // swap the 0.05 and -0.02 between the axes.
    EXPECT_NEAR(x, 0.05, 1e-9);
    EXPECT_NEAR(y, -0.02, 1e-9);
    EXPECT_NEAR(t, h.t, 1e-22);
    EXPECT_NEAR(ux, 0, 1e-3);
    EXPECT_NEAR(uz, std::hypot(h.out.Ux, std::hypot(h.out.Uy, h.out.Uz)), 1e-3);
    EXPECT_STREQ(species, species_name(MUPLUS));
    EXPECT_EQ(w, 1);

    // Several threads: each worker its own file.
    threadcount = 4;
    cross(c.get(), 0, 0, 200 * MEV, 3);
    threadcount = 1;
    aperture_flushlogs();
    std::string mine = read("beam.csv$thread$3");
    EXPECT_EQ(mine.compare(0, header.size(), header), 0);
    // The crossing made with four threads must leave the single-thread file as it was.
    EXPECT_EQ(read("beam.csv"), text);
    // Particles stopped by the plate or outside the window are not logged.
    cross(c.get(), 0.5, 0);
    aperture_flushlogs();
    EXPECT_EQ(read("beam.csv"), text);

    // A run's own thread setting decides over the process's.
    struct {
        // A run value of 0 means not set, so the last case falls back to the process's 4 threads
        // and worker 2 gets its own file.
        int process, run;
        const char* file;
    } cases[] = {{1, 4, "beam.csv$thread$2"}, {4, 1, "beam.csv"}, {4, 0, "beam.csv$thread$2"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        // Both possible files are removed first, so that exactly one of them existing afterwards
        // shows where the line went.
        remove("beam.csv");
        remove("beam.csv$thread$2");
        Simulation sim;
        sim.tracker.threads = k.run;
        threadcount = k.process;
        cross(c.get(), 0, 0, 200 * MEV, 2, Vec{0, 0, 1}, &sim);
        // The last case still expects the thread file although the count is 1 again by the time of
        // the flush, so the name has to be settled when the line is logged.
        threadcount = 1;
        aperture_flushlogs();
        EXPECT_TRUE(platform_isfile(k.file));
        EXPECT_EQ(platform_isfile("beam.csv$thread$2") + platform_isfile("beam.csv"), 1);
    }
}

// Lines wait in memory and reach the file in the order they were made, the header
// once, also across write-outs; four workers logging at once each keep their own order.
TEST_F(ApertureLog, BufferedLinesKeepTheirOrder)
{
    CellPtr c = aperture("output-aperture", {{"radius", 0.2}});
    Cell_setstr(c.get(), "outputfile", "order.csv");
    aperture_type.readcell(c.get(), nullptr);
    const int lines = 3000; // a few write-outs of the buffer
    // Set before the workers start and reset only after they are joined, because all of them read
    // this shared value.
    threadcount = 4;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&, w] {
            for (int i = 0; i < lines; i++)
                cross(c.get(), 1e-5 * i, 0, 200 * MEV, w);
        });
    for (std::thread& t : workers)
        t.join();
    threadcount = 1;
    aperture_flushlogs();
    for (int w = 0; w < 4; w++) {
        std::string text = read(("order.csv$thread$" + std::to_string(w)).c_str());
        const std::string header = "x,y(m),t(s),Vx,Vy,Vz(gamma m/s),species,wt\n";
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << w;
        EXPECT_EQ(text.find(header, 1), std::string::npos);
        size_t at = header.size();
        int n = 0;
        for (; at < text.size(); n++) {
            double x;
            ASSERT_EQ(sscanf(text.c_str() + at, "%lg,", &x), 1);
            // Neighbouring lines differ by 1e-5, so a lost, repeated or swapped line falls far
            // outside the tolerance.
            EXPECT_NEAR(x, 1e-5 * n, 1e-9) << "worker " << w << " line " << n;
            at = text.find('\n', at) + 1;
        }
        EXPECT_EQ(n, lines) << w;
    }
}

TEST_F(ApertureLog, DefaultNameAndUnsafeNames)
{
    CellPtr c = aperture("output-aperture", {{"radius", 0.2}});
    std::string name = rtd(c)->outputfile;
    // "output_ap1_" yyyy-MMM-dd "_" HH-mm-ss ".csv": 9 is a digit, A upper case, a lower case.
    const std::string shape = "output_ap1_9999-Aaa-99_99-99-99.csv";
    ASSERT_EQ(name.size(), shape.size()) << name;
    for (size_t i = 0; i < shape.size(); i++) {
        char k = shape[i], n = name[i];
        // The "a" of "ap1" at index 7 is literal text, so only those after index 10, in the month,
        // stand for a lower-case letter.
        bool ok = k == '9' ? isdigit((unsigned char)n) : k == 'A' ? isupper((unsigned char)n)
                : k == 'a' && i > 10 ? islower((unsigned char)n) : n == k;
        EXPECT_TRUE(ok) << name << " at " << i;
    }
    // Parent folders, absolute paths and backslash separators are each refused: the stored name
    // becomes empty and a message goes to standard output.
    for (const char* bad : {"../escape.csv", "/tmp/x.csv", "sub\\x.csv", ".."}) {
        CellPtr b = testcell("ap2", "circular-aperture");
        Cell_setstr(b.get(), "outputfile", bad);
        testing::internal::CaptureStdout();
        aperture_type.readcell(b.get(), nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(rtd(b)->outputfile, "") << bad;
        EXPECT_NE(out.find("not a plain file name"), std::string::npos) << out;
    }
}

} // namespace
