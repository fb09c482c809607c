#include "tests/tracking/componenttest.h"
#include "tracking/components/marssource.h"
#include "tracking/components/rodsource.h"
#include "tracking/components/sourcefile.h"
#include "tracking/datafile.h"

#include <cmath>
#include <set>
#include <unistd.h>

namespace {

// Both kinds of slash separate folders, and a name is refused if it starts at the root or has ".."
// as a whole component. Dots within a longer component, as in "a..b", are fine, while "sub/.." is
// refused even though it would lead back to the folder itself.
TEST(DataFiles, NamesStayInsideTheFolder)
{
    struct Case {
        const char* name;
        const char* path; // null: refused
    } cases[] = {
        {"pions.csv", "datafiles/pions.csv"},   {"maps\\bfield1.txt", "datafiles/maps/bfield1.txt"},
        {"a..b/c.txt", "datafiles/a..b/c.txt"}, {"..", nullptr},
        {"../config.txt", nullptr},             {"..\\..\\x", nullptr},
        {"sub/../../x", nullptr},               {"sub/..", nullptr},
        {"/etc/passwd", nullptr},               {"\\etc\\passwd", nullptr},
        {"", nullptr},
    };
    for (const Case& k : cases) {
        // The path starts as junk to prove that a refusal empties it, so a caller cannot go on
        // with an old value.
        std::string path = "junk";
        EXPECT_EQ(datafilepath(k.name, &path), k.path != nullptr) << k.name;
        EXPECT_EQ(path, k.path ? k.path : "") << k.name;
    }
    std::string path;
    EXPECT_FALSE(datafilepath(nullptr, &path));
    EXPECT_FALSE(datafilepath(std::string(2000, 'a').c_str(), &path));
}

// Only a dot in the last component starts an extension, and only the last such dot counts. The dot
// in the folder "v1.2" is therefore kept and .csv is appended after "pions".
TEST(RodSource, CsvNames)
{
    EXPECT_EQ(rodsource_csvname("pions.txt"), "pions.csv");
    EXPECT_EQ(rodsource_csvname("pions"), "pions.csv");
    EXPECT_EQ(rodsource_csvname("pions."), "pions.csv");
    EXPECT_EQ(rodsource_csvname("a.b.dat"), "a.b.csv");
    EXPECT_EQ(rodsource_csvname("v1.2/pions"), "v1.2/pions.csv");
}

TEST(Sources, CopiesAndIdMultiplier)
{
    EXPECT_EQ(source_copies(0, 0), 1);
    EXPECT_EQ(source_copies(3, 0), 3);
    EXPECT_EQ(source_copies(3, 4), 12);
    EXPECT_EQ(source_idmultiplier(1), 1u);
    EXPECT_EQ(source_idmultiplier(3), 10u);
    EXPECT_EQ(source_idmultiplier(10), 10u);
    EXPECT_EQ(source_idmultiplier(11), 100u);
    EXPECT_EQ(source_idmultiplier(1000000000), 1000000000u);
    EXPECT_EQ(source_idmultiplier(4000000000000000000), 1000000000u);
}

// Each test gets its own Simulation with defaults and a fixed run seed, so beam() starts without
// particles from another test. Repeated readcell calls within one test add to the same beam.
class Source : public InTempFolder {
protected:
    Simulation sim;
    void SetUp() override
    {
        InTempFolder::SetUp();
        Simulation_setdefaults(&sim);
        sim.runseed = 99;
    }
    const std::vector<Particle>& beam() const { return sim.particles.records; }
};

CellPtr rodcell(const char* file)
{
    CellPtr c = testcell("target", "RodSource");
    Cell_setstr(c.get(), "file", file);
    return c;
}

// The divisor cuts 1001 lines to 500, and timespread makes three copies of each, hence 1500
// particles. The weight of 1 is shared among the copies only; the divisor does not scale it.
TEST_F(Source, RodFileOf1001LinesWithDivisorAndTimespread)
{
    std::string text = "T,w,dx,dy,dz,x,y,z\n";
    for (int i = 0; i < 1001; i++)
        text += "100,1,0,0,1,0,0," + std::to_string(i % 20) + "\r\n";
    text += "\n"; // a short line is not a particle
    write("datafiles/pions.csv", text);
    CellPtr c = rodcell("pions.txt");
    Cell_setnum(c.get(), "timespread", 3);
    sim.particledivisor = 2;
    testing::internal::CaptureStdout();
    rodsource_type.readcell(c.get(), &sim);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading tantalum rod source data..."), std::string::npos);
    EXPECT_NE(out.find("Counting particles... 1001"), std::string::npos);
    EXPECT_NE(out.find("Tantalum rod source data loaded."), std::string::npos);
    EXPECT_EQ(c->kind, CELL_ELEMENT); // the rod stays as a target
    ASSERT_EQ(beam().size(), 1500u);
    std::set<uint32_t> ids;
    double mean = 0, var = 0;
    for (const Particle& p : beam()) {
        ids.insert(p.id);
        EXPECT_EQ(p.species, PIPLUS);
        EXPECT_DOUBLE_EQ(p.weight, 1.0 / 3);
        mean += p.releasetime / 1500;
        // The spread is taken about the expected 5 ns, not the sample mean. With 1500 draws of 1
        // ns spread the mean is uncertain by about 0.026 ns, so the 0.1 ns tolerances leave room
        // for chance.
        var += (p.releasetime - 5e-9) * (p.releasetime - 5e-9) / 1500;
    }
    EXPECT_EQ(ids.size(), 1500u);
    EXPECT_EQ(*ids.begin(), 10u);
    // Ids are (i + 1) * 10 + copy, with copy from 0 to 2. The last of the 500 lines, i = 499, thus
    // ends at 5000 + 2.
    EXPECT_EQ(*ids.rbegin(), 5002u);
    EXPECT_EQ(ids.count(21u), 1u); // line 2, copy 2
    EXPECT_NEAR(mean, 5e-9, 1e-10);
    EXPECT_NEAR(std::sqrt(var), 1e-9, 1e-10);
}

// A divisor D reads total / D lines, every D-th from a first line that the run
// seed draws, so that reruns see other shares of the file; without one every line.
TEST_F(Source, DivisorReadsEveryNthLineFromASeededStart)
{
    std::string text = "T,w,dx,dy,dz,x,y,z\n";
    for (int i = 0; i < 1001; i++)
        text += "100," + std::to_string(i + 1) + ",0,0,1,0,0,0\n"; // the weight names the line
    write("datafiles/lines.csv", text);
    std::set<int> firsts;
    for (int divisor : {1, 4}) {
        for (uint32_t seed = 1; seed <= 12; seed++) {
            Simulation s;
            Simulation_setdefaults(&s);
            s.runseed = seed;
            s.particledivisor = divisor;
            CellPtr c = rodcell("lines.txt");
            testing::internal::CaptureStdout();
            rodsource_type.readcell(c.get(), &s);
            testing::internal::GetCapturedStdout();
            const std::vector<Particle>& b = s.particles.records;
            ASSERT_EQ(b.size(), (size_t)(1001 / divisor)) << divisor;
            int first = (int)b[0].weight - 1;
            ASSERT_LT(first, divisor);
            for (size_t i = 0; i < b.size(); i++)
                ASSERT_EQ(b[i].weight, first + divisor * (double)i + 1) << "seed " << seed << ", particle " << i;
            if (divisor > 1)
                firsts.insert(first);
        }
    }
    EXPECT_GE(firsts.size(), 3u); // twelve seeds start at more than one or two of the four lines
}

// In this layout positions are in metres and come before the direction, and each line ends with a
// time; the eight-column files put the direction first and give positions in centimetres.
TEST_F(Source, RodNineColumnsAngleAndBadLines)
{
    write("datafiles/rod9.csv", "kinetic,w,x,y,z,dx,dy,dz,t\n"
                                "100,0.5,0.001,0.002,0.15,0,0,1,2e-9\n"
                                "200,oops,,,\n"
                                "300,0.25,0.003,0.004,0.05,0.6,0,0.8,nan\n");
    CellPtr c = rodcell("rod9");
    Cell_setnum(c.get(), "rodangle", M_PI / 2);
    Cell_setnum(c.get(), "z", -0.5);
    Cell_setstr(c.get(), "species", "mu+");
    testing::internal::CaptureStdout();
    rodsource_type.readcell(c.get(), &sim);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(beam().size(), 3u);
    const double E0 = species_restenergy(MUPLUS);
    const Particle& a = beam()[0];
    EXPECT_EQ(a.species, MUPLUS);
    EXPECT_EQ(a.id, 1u);
    // The file's 2 ns is moved by a fixed 5 ns.
    EXPECT_DOUBLE_EQ(a.releasetime, 7e-9);
    EXPECT_DOUBLE_EQ(a.weight, 0.5);
    // theta = pi/2: local z (minus half the rod) goes to global x, local x to -z.
    EXPECT_NEAR(a.x, 0.05, 1e-12);
    // The local point is (0.001, 0.002, 0.15 - 0.1). The quarter turn sends 0.05 to global x and
    // 0.001 to -z, and the cell's own z of -0.5 is added last.
    EXPECT_NEAR(a.y, 0.002, 1e-12);
    EXPECT_NEAR(a.z, -0.001 - 0.5, 1e-12);
    double U = U_fromkinetic(100 * JOULES_PER_MEV, E0);
    EXPECT_NEAR(a.Ux / U, 1, 1e-12);
    EXPECT_NEAR(a.Uz / U, 0, 1e-12);
    // A line that stops parsing keeps the previous line's values for the rest.
    const Particle& b = beam()[1];
    // The second line yields its energy of 200 before "oops" stops the parsing, so the weight,
    // position, direction and time are still those of the first line.
    EXPECT_NEAR(std::hypot(b.Ux, std::hypot(b.Uy, b.Uz)), U_fromkinetic(200 * JOULES_PER_MEV, E0), 1e-3);
    EXPECT_DOUBLE_EQ(b.weight, 0.5);
    EXPECT_NEAR(b.x, 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(b.releasetime, 7e-9);
    // A value that is not a finite number counts as unreadable.
    EXPECT_DOUBLE_EQ(beam()[2].releasetime, 7e-9);
    // The third line's weight was read before its bad time, so it is the line's own 0.25 and not
    // the 0.5 carried along before.
    EXPECT_DOUBLE_EQ(beam()[2].weight, 0.25);
}

// A particle file is parsed once while it stays as it is: a second build reads
// the shared numbers and makes the same beam to the bit; a file rewritten since
// is parsed again.
// The beam's particle states, byte for byte.
std::vector<unsigned char> beambytes(const Simulation& sim)
{
    std::vector<unsigned char> bytes;
    for (const Particle& p : sim.particles.records) {
        Particle q{};
        Particle_copystate(&q, &p);
        bytes.insert(bytes.end(), (const unsigned char*)&q, (const unsigned char*)&q + offsetof(Particle, beamline));
    }
    return bytes;
}

TEST_F(Source, RodFileParsedOnceWhileUnchanged)
{
    auto text = [](int energy) {
        std::string t = "T,w,dx,dy,dz,x,y,z\n";
        for (int i = 0; i < 50; i++)
            t += std::to_string(energy + i) + ",1,0.01,0,1,0.1,0.2," + std::to_string(i % 7) + "\n";
        return t + "7,oops\n";
    };
    auto rod = [&](Simulation* s) {
        Simulation_setdefaults(s);
        s->runseed = 99;
        CellPtr c = rodcell("cached");
        Cell_setnum(c.get(), "axial", 2);
        testing::internal::CaptureStdout();
        rodsource_type.readcell(c.get(), s);
        testing::internal::GetCapturedStdout();
        return beambytes(*s);
    };
    write("datafiles/cached.csv", text(100));
    const uint64_t before = SourceFile_parses();
    Simulation a, b, c;
    const std::vector<unsigned char> first = rod(&a), second = rod(&b);
    EXPECT_EQ(SourceFile_parses() - before, 1u);
    ASSERT_EQ(a.particles.records.size(), 102u);
    EXPECT_TRUE(first == second);
    // Rewritten, with another size: parsed again, and the beam follows the file.
    write("datafiles/cached.csv", text(1000));
    const std::vector<unsigned char> third = rod(&c);
    EXPECT_EQ(SourceFile_parses() - before, 2u);
    ASSERT_EQ(c.particles.records.size(), 102u);
    EXPECT_FALSE(third == first);
}

// The MARS file likewise: one parse for builds while the file is unchanged, the
// same beam bit for bit, a new parse and beam when it changes; and the one file
// read by both sources is parsed once for each kind, neither taking the other's.
TEST_F(Source, MarsFileParsedOnceWhileUnchanged)
{
    const int mu = species_mars(MUMINUS);
    auto text = [&](int energy) {
        std::string t = "header\n";
        for (int i = 0; i < 40; i++)
            t += std::to_string(i) + " " + std::to_string(mu) + " 0." + std::to_string(energy + i) +
                 " 1 0.5 -0.25 " + std::to_string(i % 9) + " 0.01 0 1 2e-9\n";
        return t + "99 " + std::to_string(mu) + " 0.5 1\n"; // too short: no particle
    };
    auto build = [](Simulation* s, const ComponentType& type, const char* kind, const char* file) {
        Simulation_setdefaults(s);
        s->runseed = 99;
        CellPtr c = testcell("source", kind);
        Cell_setstr(c.get(), "file", file);
        Cell_setnum(c.get(), "axial", 2);
        Cell_setnum(c.get(), "timespread", 2);
        Cell_setnum(c.get(), "sigma", 1e-10);
        testing::internal::CaptureStdout();
        type.readcell(c.get(), s);
        testing::internal::GetCapturedStdout();
        return beambytes(*s);
    };
    auto mars = [&](Simulation* s) { return build(s, marssource_type, "MarsSource", "shared.csv"); };
    write("datafiles/shared.csv", text(100));
    const uint64_t before = SourceFile_parses();
    Simulation a, b, c, d;
    const std::vector<unsigned char> first = mars(&a), second = mars(&b);
    EXPECT_EQ(SourceFile_parses() - before, 1u);
    ASSERT_EQ(a.particles.records.size(), 160u);
    EXPECT_TRUE(first == second);
    // Rewritten, with another size: parsed again, and the beam follows the file.
    write("datafiles/shared.csv", text(300));
    const std::vector<unsigned char> third = mars(&c);
    EXPECT_EQ(SourceFile_parses() - before, 2u);
    ASSERT_EQ(c.particles.records.size(), 160u);
    EXPECT_FALSE(third == first);
    // The same file as a rod source's: its own parse, and the MARS one stays.
    build(&d, rodsource_type, "RodSource", "shared.csv");
    EXPECT_EQ(SourceFile_parses() - before, 3u);
    Simulation e;
    EXPECT_TRUE(mars(&e) == third);
    EXPECT_EQ(SourceFile_parses() - before, 3u);
}

// One line becomes four particles, each with a quarter of the weight and its own turn about z. In
// metres the line starts at x = 0.01 and z = 0.15 - 0.1 = 0.05; a turn about z changes neither the
// distance from the axis nor z. Without a time column or timespread the release time is exactly 0.
TEST_F(Source, RodEightColumnsInCentimetresWithAxialCopies)
{
    write("datafiles/rod8.csv", "T,w,dx,dy,dz,x,y,z\n100,1,0.6,0,0.8,1,0,15\n");
    CellPtr c = rodcell("rod8.csv");
    Cell_setnum(c.get(), "axial", 4);
    testing::internal::CaptureStdout();
    rodsource_type.readcell(c.get(), &sim);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(beam().size(), 4u);
    for (const Particle& p : beam()) {
        EXPECT_NEAR(std::hypot(p.x, p.y), 0.01, 1e-12); // turned about z, 1 cm off axis
        EXPECT_NEAR(p.z, 0.05, 1e-12);
        EXPECT_EQ(p.releasetime, 0);
        EXPECT_DOUBLE_EQ(p.weight, 0.25);
        // Position and direction turn together.
        EXPECT_NEAR(p.x * p.Uy - p.y * p.Ux, 0, 1e-6 * std::hypot(p.Ux, p.Uy));
    }
    EXPECT_NE(beam()[0].x, beam()[1].x);
    EXPECT_EQ(beam()[0].id, 10u); // D = 10 for four copies: (i + 1) * 10 + k - 1
    EXPECT_EQ(beam()[3].id, 13u);
}

// A death test matches only what the child writes to stderr, so dup2 sends stdout there as well;
// without it messages printed to stdout would not be seen.
TEST_F(Source, RodMissingFileIsFatal)
{
    CellPtr c = rodcell("nothere.txt");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            rodsource_type.readcell(c.get(), &sim);
        },
        testing::ExitedWithCode(1),
        "CSV read of datafiles/nothere.txt failed, generating error box.*\n.*\\[FATAL\\] ERROR: Failed to load pion "
        "data from file 'nothere.txt'");
    // The named file does exist one level above datafiles, so the expected message shows a refusal
    // of the path and not a failure to find the file.
    write("config.txt", "k\n1,1,0,0,0,0,0,1,0\n");
    CellPtr out = rodcell("../config.txt");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            rodsource_type.readcell(out.get(), &sim);
        },
        testing::ExitedWithCode(1), "leads outside the datafiles folder");
    // Without a Simulation only the rod is set up.
    rodsource_type.readcell(c.get(), nullptr);
    EXPECT_EQ(reinterpret_cast<const RodSourceRTD*>(c->rt.rtd)->radius, 0.01);
}

TEST(RodSource, TheRodAsATarget)
{
    CellPtr c = testcell("target", "rodsource");
    Cell_setnum(c.get(), "z", 1);
    rodsource_type.readcell(c.get(), nullptr);
    rodsource_type.initrtd(c->rt.rtd, c.get());
    // This is half the diagonal of a rod of half length 0.1 and radius 0.01. A box of that size
    // about the centre holds the rod whichever way it is turned.
    double h = std::sqrt(0.01 + 1e-4);
    EXPECT_DOUBLE_EQ(c->rt.boxmin[0], -h);
    EXPECT_DOUBLE_EQ(c->rt.boxmax[2], 1 + h);
    EXPECT_TRUE(rodsource_type.inmaterial(c->rt.rtd, 0.009, 0, 1.09, 0));
    // The solid is slightly smaller than the nominal rod: its wall is at r^2 = 0.99 R^2, so r =
    // 0.00995, and its ends are 0.099 from the centre. That is why 0.00996 and 1.0995 are outside,
    // and why the hits below are expected at 1.099 and 0.901.
    EXPECT_FALSE(rodsource_type.inmaterial(c->rt.rtd, 0.00996, 0, 1, 0));
    EXPECT_FALSE(rodsource_type.inmaterial(c->rt.rtd, 0, 0, 1.0995, 0));
    struct Case {
        Vec a, b;
        int state;       // -1: no hit
        double where;    // x or z of the hit
        // The flight time also sets the speed, which must stay below that of light: 2 mm in the
        // short steps' 1e-11 s is 2e8 m/s.
        double dt = 1e-8; // s, the flight from a to b
    } cases[] = {
        {{0.05, 0, 1}, {0, 0, 1}, PARTICLE_REIMPACT, 0.01 * std::sqrt(0.99)},      // the wall
        {{0, 0.003, 1.3}, {0, 0.003, 1.0}, PARTICLE_REIMPACT, 1.099},               // the far end
        {{0, 0, 0.7}, {0, 0, 0.95}, PARTICLE_REIMPACT, 0.901},                      // the near end
        {{0.05, 0, 1.2}, {-0.05, 0, 1.2}, -1, 0},                                   // beyond the end
        {{0.02, 0.02, 0.5}, {0.02, 0.02, 1.5}, -1, 0},                              // beside it
        {{0.001, 0, 1}, {0.003, 0, 1.05}, -1, 0},                                   // born inside
        {{0.005, 0, 1}, {0.05, 0, 1.01}, -1, 0},                                    // leaving it
        {{0, 0, 1.05}, {0, 0, 1.3}, -1, 0},                                         // out of its end
        {{0, 0.05, 1}, {0, 0.004, 1.02}, PARTICLE_REIMPACT, 1 + 0.02 * (0.05 - 0.01 * std::sqrt(0.99)) / 0.046},
        // Short steps: from just within a step's reach of the end and of the wall,
        // and across the end's plane out of reach beside the rod.
        {{0, 0, 1.1005}, {0, 0, 1.0985}, PARTICLE_REIMPACT, 1.099, 1e-11},
        {{0.0115, 0, 1}, {0.0095, 0, 1}, PARTICLE_REIMPACT, 0.01 * std::sqrt(0.99), 1e-11},
        {{0.0138, 0, 1}, {0.0118, 0, 1}, -1, 0, 1e-11},
        {{0.05, 0, 1.0985}, {0.05, 0, 1.1005}, -1, 0, 1e-11},
    };
    // Only entering from outside is a hit; flights that start in the rod pass out freely. In the
    // slanted row the wall is met after (0.05 - 0.00995) / 0.046 = 0.871 of the way, at z = 1 +
    // 0.02 * 0.871 = 1.0174.
    for (const auto& k : cases) {
        Vec v = (k.b - k.a) * (1 / k.dt);
        // The momentum is gamma * v, with gamma worked out from the speed between the two points.
        Particle p0 = testparticle(PIPLUS, k.a, v * (1 / std::sqrt(1 - Vec_length2(v) / SPEED_OF_LIGHT2)));
        Particle p1 = flown(p0, 0, k.dt), out;
        double t;
        bool hit = rodsource_type.intercept(c->rt.rtd, &p0, &p1, 0, k.dt, 0, nullptr, nullptr, &out, &t);
        EXPECT_EQ(hit, k.state >= 0) << k.a.x << "," << k.a.z;
        if (hit) {
            EXPECT_EQ(out.state, k.state);
            // The expected place is an x for flights that move in x and a z for the others.
            double w = k.a.x != k.b.x ? out.x : out.z;
            EXPECT_NEAR(w, k.where, 1e-9);
        }
    }
}

// The parser hands the numbers on in the file's own units; the scaling shows only once readcell
// builds particles. A line fails as a whole if it has too few values, a field that is not a
// number, a NaN, or a code too big for a 32-bit integer.
TEST(MarsSource, ParsesElevenValues)
{
    MarsLine m;
    ASSERT_TRUE(marssource_parseline("  7 10 0.2 0.5 1 -2 3.5 0 0.6 0.8 1e-9", &m));
    EXPECT_EQ(m.code, 10);
    EXPECT_EQ(m.T, 0.2);
    EXPECT_EQ(m.weight, 0.5);
    EXPECT_EQ(m.y, -2);
    EXPECT_EQ(m.dz, 0.8);
    EXPECT_EQ(m.t, 1e-9);
    for (const char* bad : {"", "7 10 0.2 0.5 1 -2 3.5 0 0.6 0.8", "x 10 0.2 0.5 1 -2 3.5 0 0.6 0.8 1e-9",
                            "7 10 0.2 0.5 1 -2 nan 0 0.6 0.8 1e-9", "7 99999999999 0.2 0.5 1 -2 3 0 0.6 0.8 1e-9"})
        EXPECT_FALSE(marssource_parseline(bad, &m)) << bad;
}

// Lengths are in centimetres and energies in GeV, and the cell's frame is applied after scaling. A
// time spread makes two copies here, so the weight of 2 becomes 1 each.
TEST_F(Source, MarsFileInThePlacementFrame)
{
    const int pi = species_mars(PIPLUS), nu = species_mars(NU_MU), mu = species_mars(MUMINUS);
    std::string text = "header\n";
    text += "1 " + std::to_string(pi) + " 0.5 2 10 0 100 0 0 1 3e-9\n";
    text += "2 " + std::to_string(nu) + " 0.5 2 10 0 100 0 0 1 3e-9\n"; // not tracked by default
    text += "3 " + std::to_string(mu) + " 0.5 2 10 0 100\n";             // too short: skipped
    text += "4 " + std::to_string(mu) + " 1.0 4 0 10 0 0 1 0 1e-9\n";
    write("datafiles/mars.dat", text);
    CellPtr c = testcell("mars", "MarsSource", Frame{Vec{0, 0, 5}, Mat_rotz(M_PI / 2)});
    Cell_setstr(c.get(), "file", "mars.dat");
    Cell_setnum(c.get(), "timespread", 2);
    Cell_setnum(c.get(), "sigma", 1e-10);
    testing::internal::CaptureStdout();
    marssource_type.readcell(c.get(), &sim);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading 'datafiles/mars.dat' particle data..."), std::string::npos);
    // The count covers the data lines after the header, including the neutrino and the short line
    // that yield no particle.
    EXPECT_NE(out.find("Counting particles in 'datafiles/mars.dat'... 4"), std::string::npos);
    EXPECT_NE(out.find("'datafiles/mars.dat' particle data loaded."), std::string::npos);
    // Unlike the rod, which stays in place as a target, this cell is only a source and must be
    // inert once read.
    EXPECT_EQ(c->kind, CELL_INERT);
    ASSERT_EQ(beam().size(), 4u); // two lines, two copies
    std::set<uint32_t> ids;
    for (const Particle& p : beam())
        ids.insert(p.id);
    // Skipped lines still use up their numbers, so the last line has i = 3 and ids from (3 + 1) *
    // 10. An id therefore points back to its line in the file.
    EXPECT_EQ(ids, (std::set<uint32_t>{10, 11, 40, 41})); // D = 10, lines 0 and 3
    const Particle& a = beam()[0];
    EXPECT_EQ(a.species, PIPLUS);
    EXPECT_DOUBLE_EQ(a.weight, 1);
    EXPECT_NEAR(a.x, 0, 1e-12); // local (0.1, 0, 1) turned a quarter about z, then + (0, 0, 5)
    EXPECT_NEAR(a.y, 0.1, 1e-12);
    EXPECT_NEAR(a.z, 6, 1e-12);
    EXPECT_NEAR(a.Uz, U_fromkinetic(0.5 * 1e3 * JOULES_PER_MEV, species_restenergy(PIPLUS)), 1e-3);
    // The spread is centred on the line's own time, and the tolerance is six sigma of 0.1 ns. The
    // next check makes sure that a spread was applied at all.
    EXPECT_NEAR(a.releasetime, 3e-9, 6e-10);
    EXPECT_NE(a.releasetime, 3e-9);
    // The second particle comes from the other line and not from the first line's second copy: the
    // file is gone through once per copy.
    const Particle& d = beam()[1];
    EXPECT_EQ(d.species, MUMINUS);
    EXPECT_NEAR(d.x, -0.1, 1e-12); // local y goes to global -x
    EXPECT_NEAR(d.Ux, -U_fromkinetic(1e3 * JOULES_PER_MEV, species_restenergy(MUMINUS)), 1e-3);
}

// A missing attribute and a missing file end the run with different messages. In the second case
// the progress line has to come first, so the log shows which path was being loaded.
TEST_F(Source, MarsMessagesWhenMissing)
{
    CellPtr none = testcell("mars", "marssource");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            marssource_type.readcell(none.get(), &sim);
        },
        testing::ExitedWithCode(1), "\\[FATAL\\] MARSsource component lacking 'file' attribute");
    CellPtr c = testcell("mars", "marssource");
    Cell_setstr(c.get(), "file", "gone.dat");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            marssource_type.readcell(c.get(), &sim);
        },
        testing::ExitedWithCode(1),
        "Loading 'datafiles/gone.dat' particle data...\n.*CSV read of 'datafiles/gone.dat' failed, generating error "
        "box\n.*\\[FATAL\\] ERROR: Failed to load particle data from file 'gone.dat'");
    // Without a Simulation nothing is read; the cell still becomes inert.
    marssource_type.readcell(none.get(), nullptr);
    EXPECT_EQ(none->kind, CELL_INERT);
}

// Whatever the file holds, reading it never crashes (ASan would see it).
TEST_F(Source, GarbageFilesDoNotCrash)
{
    std::string junk;
    uint32_t s = 7;
    for (int i = 0; i < 20000; i++) {
        // A fixed starting value gives the same junk on each run, so a failure can be repeated.
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        s = s * 1664525u + 1013904223u;
        const char alphabet[] = "0123456789.,-+eE \n\r\t\0abknaif";
        // Taking one off the size drops only the closing null; the null inside the alphabet stays
        // and ends up in the file. The letters allow fragments such as nan and exponents to form.
        junk += alphabet[(s >> 24) % (sizeof alphabet - 1)];
    }
    write("datafiles/junk.csv", junk);
    // The leading k makes the header look like that of the nine-column file, so the same junk is
    // tried with both rod layouts.
    write("datafiles/kjunk.csv", "k" + junk);
    for (const char* name : {"junk", "kjunk"}) {
        CellPtr c = rodcell(name);
        Cell_setnum(c.get(), "axial", 2);
        testing::internal::CaptureStdout();
        rodsource_type.readcell(c.get(), &sim);
        testing::internal::GetCapturedStdout();
        CellPtr m = testcell("mars", "marssource");
        Cell_setstr(m.get(), "file", "junk.csv");
        testing::internal::CaptureStdout();
        marssource_type.readcell(m.get(), &sim);
        testing::internal::GetCapturedStdout();
    }
    // Some of the junk must have become particles, which shows that the loaders went through the
    // lines instead of turning the files away at the start.
    EXPECT_GT(beam().size(), 0u);
}

} // namespace
