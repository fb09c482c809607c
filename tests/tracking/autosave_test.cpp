// Auto-save file: record layouts, section layout, restore checks and messages, a
// restored run going on like the uninterrupted one, and the beam text file.
#include "tests/tracking/testmachine.h"
#include "tracking/autosave.h"
#include "tracking/components/bmagnet.h"
#include "tracking/beamline.h"
#include "tracking/score.h"
#include "tracking/step.h"
#include "tracking/threads.h"

#include "core/files.h"
#include "core/messages.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Compares the stored bytes, so unlike == it tells 0.0 from -0.0 and accepts a NaN with the same
// bits.
bool samebits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Fixture with everything that goes into a save: simulation, recheck queue and genome. The machine
// belongs to the machine member, while sim.machine only points at it, so a test that uses beam()
// must not free sim as well.
class Autosave : public testing::Test {
protected:
    Simulation sim;
    CellPtr machine;
    RecheckQueue queue;
    Genome genome;
    AutosaveSettings settings;
    double runstart = 0;

    void SetUp() override
    {
        displaymode = 1;
        Simulation_setdefaults(&sim);
        sim.runseed = 99;
        threadcount = 1;
        Genome_init(&genome);
        // Two entries keep the genome from being empty, so the comparison in restore() has
        // something to find.
        Genome_set(&genome, "coil", 123);
        Genome_set(&genome, "#gen", 7);
        // ctest runs the cases in parallel processes: one file per case.
        settings.file = ::testing::TempDir() + "autosave_" +
                        testing::UnitTest::GetInstance()->current_test_info()->name() + ".sav";
        // A file left by an earlier run would spoil the checks that no file exists yet.
        platform_removefile(settings.file.c_str());
    }
    void TearDown() override
    {
        platform_removefile(settings.file.c_str());
        // Freeing sim while it still points at the fixture's cell would free that cell twice, once
        // here and once when the machine member is destroyed.
        if (sim.machine && sim.machine != machine.get())
            Simulation_free(&sim);
    }
    // A two-cell channel with a muon beam of n particles; the first finished ones get state -1.
    void beam(int active, int finished)
    {
        machine = testmachine_channel(&sim, 2, 1.0, 0.5, 0.2);
        testmachine_beam(&sim, active + finished, 200, 0.1);
        // The store keeps active records first and the others after activeend. beam(3, 7)
        // therefore leaves records 0 to 2 active, marks 3 to 9 finished and sets activeend to 3.
        for (int i = 0; i < finished; i++)
            sim.particles.records[(size_t)(active + i)].state = PARTICLE_FINISHED;
        sim.particles.activeend = (size_t)active;
    }
    // Restores the file into fresh records; the test's machine stays with the test.
    bool restore(Simulation* into, std::string* output)
    {
        // The queue and genome start fresh too, so a match with the fixture's own can only come
        // from the file. After a success the caller must free the simulation, whose machine was
        // built by the restore.
        Simulation_setdefaults(into);
        RecheckQueue q;
        Genome g;
        Genome_init(&g);
        testing::internal::CaptureStdout();
        bool ok = Simulation_restore(into, &q, &g, settings, &runstart, autosavetag);
        *output = testing::internal::GetCapturedStdout();
        if (ok) {
            EXPECT_TRUE(Genome_equal(&g, &genome));
            EXPECT_EQ(q.active, queue.active);
            EXPECT_EQ(q.scores, queue.scores);
        }
        return ok;
    }
    void save()
    {
        testing::internal::CaptureStdout();
        // The last argument makes this a final save, which is written whether or not the interval
        // has passed.
        Simulation_autosave(&sim, &queue, &genome, settings, &runstart, autosavetag, true);
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(Autosave, RecordsKeepTheirLayout)
{
    Particle p = Particle_new(5, 17);
    p.species = MUMINUS;
    // Values such as 0.1, 3/7 and 1/3 have no exact binary form, so a trip through single
    // precision would change their bits and show up below.
    p.x = 0.1;
    p.y = -2.5e-3;
    p.z = 3.0 / 7;
    p.Ux = 1e8 / 3;
    p.Uy = -7.25;
    p.Uz = 2.2e8;
    p.weight = 1.0 / 3;
    p.propertime = 1.23456789e-9;
    p.releasetime = 4e-10;
    p.decaytime = 2.2e-6;
    p.decaysleft = 2;
    p.sequence = 41;
    p.cellindex = 1;
    std::string bytes;
    Particle_writebinary(&p, bytes);
    ASSERT_EQ(bytes.size(), (size_t)AUTOSAVE_ACTIVE_BYTES);
    Particle q = Particle_new(0, 0);
    ByteReader r = ByteReader_make(bytes.data(), bytes.size());
    ASSERT_TRUE(Particle_readbinary(&r, &q));
    for (auto [a, b] : {std::pair{p.x, q.x}, {p.y, q.y}, {p.z, q.z}, {p.Ux, q.Ux}, {p.Uy, q.Uy}, {p.Uz, q.Uz},
                        {p.weight, q.weight}, {p.propertime, q.propertime}, {p.releasetime, q.releasetime},
                        {p.decaytime, q.decaytime}})
        EXPECT_TRUE(samebits(a, b)) << a << " " << b;
    EXPECT_EQ(std::tie(q.id, q.species, q.state, q.cellindex, q.decaysleft, q.seed, q.sequence),
              std::tie(p.id, p.species, p.state, p.cellindex, p.decaysleft, p.seed, p.sequence));

    // The same particle, once finished, is written in a shorter form that drops its times and
    // keeps position and velocity in single precision.
    p.state = PARTICLE_FINISHED;
    bytes.clear();
    Particle_writebinary(&p, bytes);
    ASSERT_EQ(bytes.size(), (size_t)AUTOSAVE_FINISHED_BYTES);
    // The state is a signed byte at offset 13, so -1 appears as 0xFF; the species is the byte
    // before it.
    EXPECT_EQ((unsigned char)bytes[13], 0xFF);
    EXPECT_EQ((unsigned char)bytes[12], (unsigned char)MUMINUS);
    Particle f = Particle_new(0, 0);
    r = ByteReader_make(bytes.data(), bytes.size());
    ASSERT_TRUE(Particle_readbinary(&r, &f));
    EXPECT_EQ(f.state, -1);
    // The expected value goes through float as well: 0.1 comes back as about 0.1000000015, not as
    // 0.1.
    EXPECT_EQ(f.x, (double)(float)p.x);
    EXPECT_EQ(f.Uz, (double)(float)p.Uz);
    EXPECT_EQ(f.cellindex, 1);
    EXPECT_EQ(f.propertime, 0); // a finished record keeps no times
    // A record cut short is refused.
    r = ByteReader_make(bytes.data(), bytes.size() - 1);
    EXPECT_FALSE(Particle_readbinary(&r, &f));

    // A wrong-energy record keeps its two ratios to the energy window exactly: the score uses them.
    p.state = PARTICLE_WRONGENERGY;
    // 1/3 would not survive single precision, so it shows that this longer record stores the
    // ratios as full doubles.
    p.decaytime = 0.8125;     // E / window minimum
    p.releasetime = 1.0 / 3; // E / window maximum
    bytes.clear();
    Particle_writebinary(&p, bytes);
    ASSERT_EQ(bytes.size(), (size_t)AUTOSAVE_WRONGENERGY_BYTES);
    Particle w = Particle_new(0, 0);
    r = ByteReader_make(bytes.data(), bytes.size());
    ASSERT_TRUE(Particle_readbinary(&r, &w));
    EXPECT_EQ(w.state, PARTICLE_WRONGENERGY);
    EXPECT_TRUE(samebits(w.decaytime, p.decaytime));
    EXPECT_TRUE(samebits(w.releasetime, p.releasetime));
    // One byte short must be refused for this length too, not read as the shorter finished form.
    r = ByteReader_make(bytes.data(), bytes.size() - 1);
    EXPECT_FALSE(Particle_readbinary(&r, &w));
}

// Muons that reached the end outside the energy window score by how far they missed
// it; a save and restore in between must not change that score.
TEST_F(Autosave, WrongEnergyBeamScoresAlikeAfterRestore)
{
    beam(0, 10);
    for (int i = 0; i < 10; i++) {
        // The first five lie below the window, with E / minimum from 0.5 to 0.82. The other five
        // lie above it, with E / maximum from 2.1 to 2.9.
        Particle& p = sim.particles.records[(size_t)i];
        p.state = PARTICLE_WRONGENERGY;
        p.decaytime = i < 5 ? 0.5 + 0.08 * i : 3.0;   // below the window: E / minimum
        p.releasetime = i < 5 ? 0.25 : 1.1 + 0.2 * i; // above it: E / maximum
    }
    double before = Simulation_score(&sim);
    ASSERT_LT(before, 0); // the wrong-energy score, not a transmission
    save();
    Simulation back;
    std::string out;
    ASSERT_TRUE(restore(&back, &out)) << out;
    // Compared exactly, since any rounding of the stored ratios could move the score.
    EXPECT_EQ(Simulation_score(&back), before);
    Simulation_free(&back);
}

TEST_F(Autosave, SectionsAndStoreCapacity)
{
    beam(3, 7);
    sim.t = 12.5e-9;
    sim.steps = 1250;
    sim.allow[9] = 0x5A;
    // Builds the bytes in memory, so the offsets below can be checked before anything is written
    // to disk.
    std::string data = Simulation_autosavedata(&sim, &queue, &genome, autosavetag);
    ASSERT_EQ(data.substr(0, 6), "v4.45\n");
    // The record: t at offset 48, the step counter at 88, the allow set at 112.
    double t;
    // The double starts at byte 54 of the file, after the 6 bytes of the version line, which is
    // not a multiple of 8; copying it out avoids a misaligned read.
    std::memcpy(&t, data.data() + 6 + 48, 8);
    EXPECT_EQ(t, 12.5e-9);
    EXPECT_EQ((unsigned char)data[6 + 112 + 9], 0x5A);
    // An inactive queue block is the single byte 0, followed by the genome.
    EXPECT_EQ(data[6 + 124], 0);
    // The genome is written out separately to learn its bytes and length. It must start at byte
    // 131: 6 for the version line, 124 for the record and 1 for the queue.
    std::string g;
    Genome_write(&genome, &g);
    EXPECT_EQ(data.substr(6 + 124 + 1, g.size()), g);
    // Beam section: A, N and the records; the finished records at full precision
    // (the mark, their count, 84 bytes each); the tag.
    size_t beamsize = 8 + 3 * AUTOSAVE_ACTIVE_BYTES + 7 * AUTOSAVE_FINISHED_BYTES;
    size_t fullsize = 8 + 7 * 84;
    // The beam section is located from the end of the file, because the genome before it has no
    // fixed length. The full-precision part takes 8 + 7 * 84 = 596 bytes.
    size_t beamat = data.size() - AUTOSAVE_TAG_BYTES - fullsize - beamsize;
    // A counts the active records and N all of them, 3 and 10. Both are four bytes with the lowest
    // first, so one byte is enough to check each.
    EXPECT_EQ(data[beamat], 3);
    EXPECT_EQ(data[beamat + 4], 10);
    // The length 5 covers the four letters and the low byte of the count, 7.
    EXPECT_EQ(data.substr(beamat + beamsize, 5), std::string("FULL\x07", 5));

    ASSERT_TRUE(platform_replacefile(settings.file.c_str(), data.data(), data.size()));
    Simulation back;
    std::string out;
    ASSERT_TRUE(restore(&back, &out));
    EXPECT_NE(out.find("Searching for auto-saved file..."), std::string::npos);
    EXPECT_NE(out.find("Restored simulation at 12.5ns"), std::string::npos) << out;
    // The store has room for 5000 records although the file held only 10.
    EXPECT_EQ(back.particles.records.capacity(), 5000u);
    EXPECT_EQ(back.particles.activeend, 3u);
    EXPECT_EQ(back.particles.records.size(), 10u);
    EXPECT_EQ(back.steps, 1250u);
    EXPECT_EQ(back.allow[9], 0x5A);
    EXPECT_EQ(Cell_count(back.machine), 2);
    // The restore builds its own machine, so every particle must point at that one; a pointer to
    // the old machine would outlive it.
    EXPECT_NE(back.machine, machine.get());
    for (const Particle& p : back.particles.records)
        EXPECT_EQ(p.beamline, back.machine);
    // The first particle has nearby cells straight after the restore, before any step is taken.
    EXPECT_GT(back.particles.records[0].nearbycount, 0);
    Simulation_free(&back);
}

TEST_F(Autosave, QueueBlockRoundTrips)
{
    beam(2, 0);
    queue.active = true;
    // The comparison is done inside restore(), which checks the active flag and the scores against
    // the fixture's queue.
    queue.scores = {12.5, 13.25};
    queue.work = 40.5;
    save();
    Simulation back;
    std::string out;
    ASSERT_TRUE(restore(&back, &out));
    Simulation_free(&back);
}

TEST_F(Autosave, VersionLineAndTagChecks)
{
    beam(2, 3);
    std::string data = Simulation_autosavedata(&sim, &queue, &genome, autosavetag);
    // Drops the old tag and appends one computed over the changed bytes. Without it an edited file
    // would fail the tag check, and the version check would not be what decides.
    auto retag = [](std::string d) {
        d.resize(d.size() - AUTOSAVE_TAG_BYTES);
        int n;
        return d + autosavetag(d.data(), d.size(), &n);
    };
    Simulation back;
    std::string out;
    // Another letter case restores.
    std::string upper = data;
    upper[0] = 'V';
    upper = retag(upper);
    platform_replacefile(settings.file.c_str(), upper.data(), upper.size());
    ASSERT_TRUE(restore(&back, &out));
    Simulation_free(&back);
    // Another version is deleted.
    std::string other = data;
    // Index 4 is the last digit of "v4.45", so the line now reads "v4.46".
    other[4] = '6';
    other = retag(other);
    platform_replacefile(settings.file.c_str(), other.data(), other.size());
    EXPECT_FALSE(restore(&back, &out));
    // To the user an outdated file looks the same as none: the message is identical.
    EXPECT_NE(out.find("No file present"), std::string::npos);
    EXPECT_FALSE(platform_isfile(settings.file.c_str()));
    // A bad tag or a cut file is refused and stays.
    std::string bad = data;
    // One bit is flipped and the tag left alone, so it no longer fits the data. Unlike a file of
    // another version, this one must remain on disk.
    bad[200] ^= 4;
    platform_replacefile(settings.file.c_str(), bad.data(), bad.size());
    EXPECT_FALSE(restore(&back, &out));
    EXPECT_TRUE(platform_isfile(settings.file.c_str()));
    EXPECT_EQ(back.machine, nullptr);
    // No file at all.
    platform_removefile(settings.file.c_str());
    EXPECT_FALSE(restore(&back, &out));
    EXPECT_NE(out.find("No file present"), std::string::npos);
}

// Cut, flipped and re-tagged hostile files never crash and never half-restore.
TEST_F(Autosave, HostileFilesAreRefused)
{
    beam(2, 2);
    std::string data = Simulation_autosavedata(&sim, &queue, &genome, autosavetag);
    displaymode = 2;
    for (size_t n = 0; n < data.size(); n++) {
        Simulation s;
        RecheckQueue q;
        Genome g;
        bool wrong;
        // Here the cut takes away part or all of the tag, so every length short of the whole file
        // must fail.
        ASSERT_FALSE(Simulation_restoredata(data.substr(0, n), &s, &q, &g, autosavetag, &wrong)) << n;
        // The same cut with a valid tag: every section's bounds are checked.
        std::string cut = data.substr(0, std::min(n, data.size() - AUTOSAVE_TAG_BYTES));
        int len;
        cut += autosavetag(cut.data(), cut.size(), &len);
        // From this length on, the cut holds the whole body and its new tag makes it a valid file
        // again, so only shorter cuts must be refused.
        if (n < data.size() - AUTOSAVE_TAG_BYTES) {
            ASSERT_FALSE(Simulation_restoredata(cut, &s, &q, &g, autosavetag, &wrong)) << n;
        }
        // A refused restore must leave no partly built machine behind, which the caller would not
        // know to free.
        ASSERT_EQ(s.machine, nullptr);
    }
    // A step of 3 keeps the run short and still reaches all eight bit positions within every three
    // bytes, as 3 and 8 share no factor. The tag is not renewed, so it has to catch each flip.
    for (size_t bit = 0; bit < data.size() * 8; bit += 3) {
        std::string flipped = data;
        flipped[bit / 8] = (char)(flipped[bit / 8] ^ (1 << (bit % 8)));
        Simulation s;
        RecheckQueue q;
        Genome g;
        bool wrong;
        ASSERT_FALSE(Simulation_restoredata(flipped, &s, &q, &g, autosavetag, &wrong)) << bit;
    }
}

TEST_F(Autosave, StepTimingAndOff)
{
    beam(1, 0);
    settings.interval = 100;
    // With the start set to now, hardly any of the interval of 100 has passed.
    runstart = seconds();
    testing::internal::CaptureStdout();
    Simulation_autosave(&sim, &queue, &genome, settings, &runstart, autosavetag, false);
    EXPECT_FALSE(platform_isfile(settings.file.c_str())); // not due yet
    Simulation_autosave(&sim, &queue, &genome, settings, &runstart, autosavetag, true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(platform_isfile(settings.file.c_str())); // a final save is always written
    EXPECT_NE(out.find("Auto-saving...\nDone"), std::string::npos) << out;
    // With saving turned off, the call removes the file that the final save has just written.
    settings.off = true;
    Simulation_autosave(&sim, &queue, &genome, settings, &runstart, autosavetag, false);
    EXPECT_FALSE(platform_isfile(settings.file.c_str()));
}

// A run saved part-way (just after a refresh of the nearby lists, where the client
// saves), restored into new records and finished ends like the run left alone:
// every record to the last bit, those that had finished before the save too.
TEST_F(Autosave, RestoredRunGoesOnLikeTheUninterruptedOne)
{
    // Builds the same run each time from fixed numbers and a fixed seed, so two simulations
    // started here differ only by the save in between. The returned machine must be kept alive as
    // long as its simulation runs.
    auto start = [](Simulation* s) {
        Simulation_setdefaults(s);
        s->runseed = 4242;
        s->dt = 1e-10;
        s->n_decays = 2;
        CellPtr m = testmachine_channel(s, 6, 2.0, 0.3, 0.12);
        const double p = 200 * JOULES_PER_MEV / SPEED_OF_LIGHT;
        for (int i = 0; i < 150; i++) {
            // Multiplying by 37 and 61 modulo two primes spreads the beam evenly without random
            // numbers, with both factors between -0.5 and 0.5. For i = 1, fx is 0.37 - 0.5 =
            // -0.13, which puts x at -0.026.
            double fx = ((i * 37) % 101) / 100.0 - 0.5, fy = ((i * 61) % 103) / 102.0 - 0.5;
            Particle* q = Simulation_createparticlenear(s, PIPLUS, (uint32_t)i, 0.2 * fx, 0.2 * fy, 0.0);
            // Velocities are stored as momentum over mass, that is gamma times speed, so p for 200
            // MeV/c is divided by the species mass.
            q->Ux = 0.3 * fy * p / species_mass(PIPLUS);
            q->Uy = -0.3 * fx * p / species_mass(PIPLUS);
            q->Uz = p / species_mass(PIPLUS);
            q->weight = 1.0 / 150;
            // Release times run from 0 to 1.2e-10 s, just past one time step of 1e-10 s.
            q->releasetime = (i % 5) * 0.3e-10;
        }
        return m;
    };
    auto run = [](Simulation* s, int steps) {
        // Stops early once nothing is active, so the step counter may end below the number asked
        // for.
        for (int k = 0; k < steps && s->particles.activeend > 0; k++)
            Simulation_advance_t(s, true, STEP_NORMAL, false);
    };
    Simulation alone;
    CellPtr m1 = start(&alone);
    run(&alone, 400);

    Simulation first;
    CellPtr m2 = start(&first);
    run(&first, 91);
    // The save is only taken with fresh nearby lists. If the channel or beam above changes, the 91
    // steps may have to change too.
    ASSERT_TRUE(Simulation_listsfresh(&first));
    const size_t activeatsave = first.particles.activeend;
    const size_t finishedatsave = first.particles.records.size() - activeatsave;
    std::string data = Simulation_autosavedata(&first, &queue, &genome, autosavetag);
    Simulation resumed;
    Genome g;
    bool wrong;
    displaymode = 2;
    ASSERT_TRUE(Simulation_restoredata(data, &resumed, &queue, &g, autosavetag, &wrong));
    // Both kinds of record must be present at the save, or the comparison below would say nothing
    // about one of them.
    EXPECT_GT(activeatsave, 0u);
    EXPECT_GT(finishedatsave, 10u);
    // Takes the remaining 309 steps, so that both runs are given 400 in all.
    run(&resumed, 400 - 91);

    EXPECT_EQ(resumed.steps, alone.steps);
    EXPECT_DOUBLE_EQ(resumed.t, alone.t);
    EXPECT_EQ(Simulation_score(&resumed), Simulation_score(&alone));
    ASSERT_EQ(resumed.particles.records.size(), alone.particles.records.size());
    // Records are compared index by index, so the restore must keep their order as well as their
    // values.
    for (size_t i = 0; i < alone.particles.records.size(); i++) {
        const Particle &a = alone.particles.records[i], &b = resumed.particles.records[i];
        ASSERT_EQ(std::tie(a.id, a.species, a.state, a.cellindex), std::tie(b.id, b.species, b.state, b.cellindex))
            << i;
        for (auto [x, y] : {std::pair{a.weight, b.weight}, {a.x, b.x}, {a.y, b.y}, {a.z, b.z}, {a.Ux, b.Ux},
                            {a.Uy, b.Uy}, {a.Uz, b.Uz}, {a.propertime, b.propertime}, {a.decaytime, b.decaytime}})
            EXPECT_TRUE(samebits(x, y)) << i << ": " << x << " " << y;
        EXPECT_EQ(a.sequence, b.sequence) << i;
    }
    // Only the restored simulation owns its machine; those of the other two belong to m1 and m2.
    Simulation_free(&resumed);
}

// Writes the four plane files of one magnet with a uniform By (gauss) into folder/datafiles.
void writemaps(const std::string& folder, const char* stem, double gauss)
{
    platform_makefolder((folder + "datafiles").c_str());
    std::string text;
    // Eight header lines come before the data, then one line for each of the BMAP_NODES squared
    // nodes of a plane.
    for (int i = 0; i < 8; i++)
        text += "header\n";
    char line[96];
    snprintf(line, sizeof line, "0 0 0 %g 0 0\n", gauss);
    for (int i = 0; i < BMAP_NODES * BMAP_NODES; i++)
        text += line;
    for (int n = 1; n <= 4; n++) {
        std::string path = folder + "datafiles/" + stem + std::to_string(n) + ".txt";
        ASSERT_TRUE(platform_replacefile(path.c_str(), text.data(), text.size()));
    }
}

// A restore in a new process loads the maps of the last "BMagnet" top-level cell.
TEST_F(Autosave, RestoreLoadsTheMapsOfTheLastBendingMagnet)
{
    std::string folder = ::testing::TempDir() + "autosave_bmagnet/";
    platform_makefolder(folder.c_str());
    writemaps(folder, "first", 1000);
    writemaps(folder, "second", 3000);
    beam(1, 0);
    // The two magnets differ only in their files and field strength, so the field found after the
    // restore tells whose maps were loaded.
    for (const char* stem : {"first", "second"}) {
        Cell* b = Cell_new(CELL_ELEMENT, stem);
        b->type = "BMagnet";
        for (int n = 1; n <= 4; n++)
            Cell_setstr(b, ("File" + std::to_string(n)).c_str(), (stem + std::to_string(n) + ".txt").c_str());
        Cell_insert(machine.get(), b, -1);
    }
    settings.file = folder + "auto.sav";
    save();
    // The restore runs in a child process, so neither its change of folder nor the loaded maps
    // reach the other tests. The exit code names the step that failed: 3 for the folder, 4 for the
    // restore or missing maps, 5 for a wrong field. The second magnet's 3000 gauss are 0.3 tesla;
    // the first one's maps would give 0.1.
    EXPECT_EXIT(
        {
            displaymode = 2;
            if (chdir(folder.c_str()) != 0)
                _exit(3);
            Simulation s;
            RecheckQueue q;
            Genome g;
            if (!Simulation_restore(&s, &q, &g, settings, &runstart, autosavetag) || !BMagnet_mapsloaded())
                _exit(4);
            _exit(BMagnet_maps()->node[0][0][0][1] == 0.3 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
    platform_removetree(folder.c_str());
}

TEST_F(Autosave, BeamTextFile)
{
    beam(1, 1);
    Particle& p = sim.particles.records[0];
    p.x = 0.125;
    // Chosen to show the number format: nine significant digits, so 1/3 becomes 0.333333333, while
    // 3e8 is still written out in full.
    p.y = 1.0 / 3;
    p.z = 2;
    p.Ux = 1;
    p.Uy = -2;
    p.Uz = 3e8;
    p.weight = 0.5;
    p.propertime = 1e-9;
    sim.particles.records[1].state = 7; // unnamed
    std::string path = ::testing::TempDir() + "beamout_test.csv";
    ASSERT_TRUE(Simulation_writebeam(&sim.particles, path.c_str(), 5, -1.0));
    std::string text;
    ASSERT_TRUE(platform_readwhole(path.c_str(), text));
    platform_removefile(path.c_str());
    std::string head = "particle,state, weight, x,y,z (metres), Vx,Vy,Vz (gamma m/s), proper time (s)\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::string first = std::string(species_name(MUPLUS)) +
                        ",Active, 0.5, 0.125,0.333333333,2, 1,-2,300000000, 1e-09\r\n";
    EXPECT_EQ(text.substr(head.size(), first.size()), first);
    // The line break in front ties the match to the start of a line. The first record says
    // "Active", so only the one with state 7 can match.
    EXPECT_NE(text.find(std::string("\r\n") + species_name(MUPLUS) + ",, "), std::string::npos); // empty state name
    EXPECT_STREQ(particlestatename(-1), "Finished");
    EXPECT_STREQ(particlestatename(4), "WrongEnergy");
    EXPECT_STREQ(particlestatename(2), "");
}

} // namespace
