// The results store at scale: loading, counting and pruning a results file of 200 000
// records (about 60 MB), and genome making by LocalGrad over 10 000 candidates.
#include "core/messages.h"
#include "core/numbers.h"
#include "platform/files.h"
#include "results/optimiser.h"
#include "results/resultsfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const int RECORDS = 200000;

// A results file of n records over four lattices, each genome of 15 parameters.
std::string makefile(int n)
{
    // The fixed seed gives the same file in every run, so timings compare like with like.
    seedrnd(42);
    std::string s;
    // A record takes about 310 bytes: 230 of parameters, 10 for the gen line and 70 for the score
    // line. Reserving 340 avoids regrowing a string of some 60 MB.
    s.reserve((size_t)n * 340);
    char buf[256];
    for (int i = 0; i < n; i++) {
        for (int p = 0; p < 15; p++) {
            snprintf(buf, sizeof buf, "cell%dparam=%03d;", p, rnd(1000));
            s += buf;
        }
        snprintf(buf, sizeof buf, "#gen=%d;\r\n", rnd(13));
        s += buf;
        snprintf(buf, sizeof buf, "%.6f (%.1f Mpts) [v4.45] <lattice%d> {0123456789ABCDEF01234567} \r\n",
                 frnd(100), frnd(50), i % 4);
        s += buf;
    }
    return s;
}

struct Folder {
    std::string dir, file;
    Folder()
    {
        std::string tmpl = platform_tempfolder() + "/zelvar_bench_XXXXXX";
        // mkdtemp writes the name it made over the X's, hence the writable data(); tmpl then holds
        // the real path.
        dir = mkdtemp(tmpl.data()) ? tmpl : ".";
        file = dir + "/results.dat";
        std::string data = makefile(RECORDS);
        platform_replacefile(file.c_str(), data.data(), data.size());
        displaymode = 2;
    }
    ~Folder() { platform_removetree(dir.c_str()); }
};

Folder& folder()
{
    // Built on the first call and shared by all benchmarks, so none may change its file. Callers
    // fetch it before their timed loop to keep the building out of the figures.
    static Folder f;
    return f;
}

void BM_Load(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        ResultList list = Results_load(f.file.c_str(), nullptr);
        benchmark::DoNotOptimize(list.data());
        // Set inside the loop because the list lives for one iteration only.
        state.counters["records"] = (double)list.size();
    }
    state.counters["MB"] = (double)platform_filesize(f.file.c_str()) / 1e6;
}

void BM_Count(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state)
        benchmark::DoNotOptimize(Results_count(f.file.c_str(), nullptr));
}

void BM_Prune(benchmark::State& state)
{
    Folder& f = folder();
    std::string data;
    platform_readwhole(f.file.c_str(), data);
    std::string work = f.dir + "/prune.dat", removed = f.dir + "/removed.dat";
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the full file, untimed, so that each pass prunes all the records and not what
        // the previous pass left.
        platform_replacefile(work.c_str(), data.data(), data.size());
        platform_removefile(removed.c_str());
        state.ResumeTiming();
        // The benchmark argument is an integer holding a character code, 66 for 'B' or 82 for 'R',
        // cast back here.
        PruneSettings s{1000, (char)state.range(0), 0.5, removed};
        benchmark::DoNotOptimize(Results_prune(s, work.c_str()));
    }
}

void BM_LocalGrad(benchmark::State& state)
{
    Folder& f = folder();
    ResultList list = Results_load(f.file.c_str(), "lattice0");
    // One record in four is lattice0, so about 50,000 are cut to 10,000. This must precede the
    // loop below, which stores pointers to the genomes in list; resizing later could leave them
    // dangling.
    list.resize(10000);
    std::vector<Candidate> cands;
    for (const Result& r : list)
        cands.push_back(Candidate{&r.genome, r.score});
    // Seeded once, outside the loop: iterations draw different numbers, but the sequence repeats
    // from run to run.
    seedrnd(1);
    for (auto _ : state) {
        Genome g = makegenomefrom(cands, "lattice0", 8);
        benchmark::DoNotOptimize(g.count);
    }
    state.counters["candidates"] = (double)cands.size();
}

} // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prune)->Arg('B')->Arg('R')->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalGrad)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
