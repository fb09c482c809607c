// User name, lattice choice and the merge of per-thread files.
#include "client/latticechoice.h"
#include "client/user.h"
#include "core/messages.h"
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "lattice/latticefile.h"
#include "tests/results/tempfolder.h"
#include "tracking/componenttype.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The five files differ in the ways the listing must handle: small and capital initials, a leading
// underscore and another extension. The lists expected below hold only alpha, Beta and gamma.
class RunControl : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        platform_makefolder("lattices");
        for (const char* f : {"alpha.txt", "Beta.txt", "gamma.txt", "_hidden.txt", "notes.dat"})
            write(std::string("lattices/") + f, "x = [0 1]\n");
        // The cache is dropped after the files are written, so that no listing from an earlier
        // test answers for this folder.
        freelatticecache();
    }
    void TearDown() override
    {
        freelatticecache();
        TempFolder::TearDown();
    }
};

// The vector is taken by value, so the caller's list keeps its order. Comparison is by bytes,
// which puts capitals first: that is why "Beta" stands before "alpha" in the expected lists.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(RunControl, PreferredAndCommandLineLattices)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted(listlattices("lattices")), (V{"Beta", "alpha", "gamma"}));
    // Names match in either case, and the result carries the file's own spelling: "beta" comes
    // back as "Beta".
    EXPECT_EQ(sorted(preferredlattices("Alpha,beta")), (V{"Beta", "alpha"}));
    EXPECT_EQ(sorted(preferredlattices(" Alpha ,\tbeta ")), (V{"Beta", "alpha"}));
    EXPECT_EQ(sorted(preferredlattices("none")), (V{"Beta", "alpha", "gamma"}));
    // A list in which no name matches a file gives the same result as "none": every listed
    // lattice.
    EXPECT_EQ(sorted(preferredlattices("delta,epsilon")), (V{"Beta", "alpha", "gamma"}));
    // One draw could give gamma by luck, so the choice is repeated.
    for (int k = 0; k < 20; k++) {
        std::string r = randomlattice("gamma");
        EXPECT_EQ(r, "gamma");
    }
    EXPECT_TRUE(latticeexists("BETA"));
    EXPECT_FALSE(latticeexists("_hidden"));
    // The word after -c is the lattice. A known name takes the file's spelling, an unknown one is
    // returned as typed, and a word starting with a dash gives an empty string.
    EXPECT_EQ(cmdlinelattice("zelvar -c ALPHA -r"), "alpha");
    EXPECT_EQ(cmdlinelattice("\"/opt/my zelvar/zelvar\" -c  gamma"), "gamma");
    EXPECT_EQ(cmdlinelattice("zelvar -c unknown"), "unknown");
    EXPECT_EQ(cmdlinelattice("zelvar -c -q"), "");
    platform_removetree("lattices");
    freelatticecache();
    EXPECT_EQ(randomlattice("none"), "");
}

// Lattices that cannot be built, each for its own reason, are told apart from
// one that builds, and a lattice the client chose that cannot be built is skipped.
TEST_F(RunControl, LatticesThatCannotBeBuiltAreSkipped)
{
    species_build();
    ComponentType_checksizes();
    // The fixture's files are replaced, so the count of skipped lattices further down covers these
    // five cases only.
    platform_removetree("lattices");
    platform_makefolder("lattices");
    const char good[] = "t_max = 1e-9\n{Particle(P) species id x y z Vx Vy Vz}\n{Drift(D) Length(m)}\n"
                        "P1 'mu+' 1 0 0 0 0 0 2e8\nD1 [1 3]\ngood: P1, D1;\n";
    struct Case {
        // The empty string marks the case that builds. Searching for an empty string succeeds at
        // position 0, so the message check below needs no exception for it.
        const char* name;
        std::string text;
        const char* why; // "" when it builds
    } cases[] = {
        {"good", good, ""},
        {"portal", "<html><body>Sign in to the network</body></html>\n",
         "Cannot parse the following expression...\n<html><body>Sign in to the network</body></html>\nLattice 'portal', line 1"},
        {"spin", "#while (1) x = 1;#\nD1 1\n", "Lattice 'spin' ran more than 100000 steps of code"},
        {"nosync", "{RF(RF) Voltage(V) Frequency(Hz) Phase(rad)}\n{Drift(D) Length(m)}\nD1 1\nRF1 1e6 2e8 0\nL: D1, RF1;\n",
         "Could not find synchronous particle!"},
        {"newer", "!MINVER 99\nD1 1\n", "it gives no beamline"},
    };
    // The limit is a global and is put back after the loops. The EXPECT checks in between do not
    // leave the test early, so the restore is reached.
    long saved = latticesteplimit;
    latticesteplimit = 100000; // the check's child inherits it: a short test
    for (const Case& c : cases) {
        write(std::string("lattices/") + c.name + ".txt", c.text);
        std::string why;
        bool builds = latticebuilds((std::string("lattices/") + c.name + ".txt").c_str(), c.name, &why);
        EXPECT_EQ(builds, !*c.why) << c.name << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // Chosen at random, the ones that do not build are skipped with their message;
    // what is left is the one that builds.
    displaymode = 1;
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        EXPECT_EQ(latticeusable(c.name), !*c.why) << c.name;
    std::string shown = testing::internal::GetCapturedStdout();
    latticesteplimit = saved;
    EXPECT_NE(shown.find("Lattice 'portal' cannot be built and is skipped for this run:\nCannot parse"), std::string::npos)
        << shown;
    // A lattice that cannot be built must not bring up the fatal message in the client itself.
    EXPECT_EQ(shown.find("[FATAL]"), std::string::npos) << shown;
    // These are portal, spin, nosync and newer; each was tried once in the loop above.
    EXPECT_EQ(skippedlattices(), 4);
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(randomlattice("none"), "good");
    // A file that changes is checked again.
    write("lattices/portal.txt", good);
    EXPECT_TRUE(latticeusable("portal"));
    EXPECT_EQ(skippedlattices(), 3);
}

TEST_F(RunControl, ThreadFilesMergeIntoTheirTargets)
{
    // rfsync.log already exists and is appended to, while out.csv is created by the merge. The
    // thread marker is accepted in small and in capital letters.
    write("rfsync.log", "main\n");
    write("rfsync.log$thread$2", "two\n");
    write("out.csv$THREAD$1", "one\n");
    mergethreadfiles();
    std::string a, b;
    platform_readwhole("rfsync.log", a);
    platform_readwhole("out.csv", b);
    EXPECT_EQ(a, "main\ntwo\n");
    EXPECT_EQ(b, "one\n");
    // The thread files must be gone, or a second merge would append their rows again.
    EXPECT_FALSE(platform_isfile("rfsync.log$thread$2"));
    EXPECT_FALSE(platform_isfile("out.csv$THREAD$1"));

    // Every worker's aperture log opens with the column names: one header in the
    // merged file, whether the target is new or was already there.
    const std::string header = "x,y(m),t(s),Vx,Vy,Vz(gamma m/s),species,wt\n";
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        // On the second pass this removes the file merged by the first, so each case starts from a
        // known state.
        platform_removefile("log.csv");
        if (existing)
            write("log.csv", header + "0\n");
        for (int i = 1; i <= 6; i++)
            write("log.csv$thread$" + std::to_string(i), header + std::to_string(i) + "\n");
        mergethreadfiles();
        std::string merged;
        platform_readwhole("log.csv", merged);
        ASSERT_EQ(merged.rfind(header, 0), 0u) << merged;
        // Starting at offset 1 steps over the header at offset 0, so a hit would be a second
        // header.
        EXPECT_EQ(merged.find(header, 1), std::string::npos) << merged;
        // Each row is a digit and a newline: six workers add 12 bytes, and the target's own row
        // makes 14. Checking the size leaves the order of the workers open.
        EXPECT_EQ(merged.size(), header.size() + (existing ? 14u : 12u)) << merged;
    }
}

TEST_F(RunControl, UserNames)
{
    write("user.txt", "Bob   \r\nsecond line");
    readusername();
    EXPECT_EQ(username, "Bob");
    // A slash is fatal: status 1 with the message naming the character and the name.
    write("user.txt", "a/b");
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The fatal path ends the process, so it runs in a child whose standard output goes into the
    // pipe.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        displaymode = 1;
        readusername();
        // Reached only if readusername returns; status 0 then fails the check below. _exit also
        // keeps the child from running the test program's exit handlers.
        _exit(0);
    }
    // The parent must close its own write end, or read would never report end of file and the loop
    // would hang.
    close(pipefd[1]);
    std::string out;
    char buf[256];
    // The pipe is emptied before waitpid, so a child with much output cannot block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(out.find("[FATAL] Bad character '/' found in username 'a/b'"), std::string::npos) << out;
}

} // namespace
