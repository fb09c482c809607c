// Cish on a generated lattice-like text of 5,000 lines with code on every line:
// parse alone, and parse + execute + free (Cish_run). The "per_1000_lines" counter
// is the time per thousand lines. Then whole lattice reads of 4,000 and 40,000
// ranges: "per_1000_ranges" stays the same when a read is linear in its ranges.
// Last, the memory of reading code-heavy text: "peak_per_code_byte" is the growth
// of the peak resident size during Cish_run of 1 MB of code, per byte of code.
#include "lattice/cell.h"
#include "lattice/cish.h"
#include "lattice/genome.h"
#include "lattice/latticefile.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int LINES = 5000;

// The loop starts at n = 1 and adds 5 for the five lines each pass writes, so it ends after 1000
// passes, at n = 5001. The two header lines come on top of those 5000.
std::string latticetext()
{
    std::string s = "{Solenoid(SOL) Radius(m) Field(T) Length(m)}\n"
                    "#B0 = 1.1; B1 = 1.2; B2 = 1.3; B3 = 1.4; B4 = 1.5; B5 = 1.6; B6 = 1.7; count = 0;#\n";
    char line[256];
    int n = 1;
    while (n < LINES) {
        int k = n;
        snprintf(line, sizeof line, "#// cell %d of the channel\n", k);
        s += line;
        snprintf(line, sizeof line, "D%d #0.1 + %d * 0.01#\n", k, k);
        s += line;
        // k % 7 keeps the name within B0 to B6, which the header defines: k = 16 gives B2. count
        // grows by one per cell, so the condition below takes its else branch in the first three
        // cells only.
        snprintf(line, sizeof line, "SOL%d [0.1 0.2] #2*B%d + %d*1e-3#T 0.5 #count += 1;#\n", k, k % 7, k);
        s += line;
        snprintf(line, sizeof line, "#if (count > 3) { L = count * 2; } else L = 1;# Q%d #L#\n", k);
        s += line;
        snprintf(line, sizeof line, "#x[%d] = sqrt(count) * 1.5e-3;# QF%d #x%d# #int(L / 3)#\n", k, k, k);
        s += line;
        n += 5;
    }
    return s;
}

// Running total over all iterations; nothing resets it.
size_t delivered;
int sink(const char* text)
{
    while (*text++)
        delivered++;
    return 0;
}

void setup(Cish* cish)
{
    Cish_setmode(cish, "#", "#", 3);
    cish->texthandler = sink;
}

void perlines(benchmark::State& state)
{
    // kIsRate divides by the elapsed time and kInvert turns the result over: 10 iterations are 50
    // thousand-line units, so 1 s gives 0.02 s per unit.
    state.counters["per_1000_lines"] = benchmark::Counter(
        (double)state.iterations() * LINES / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CishParse(benchmark::State& state)
{
    std::string text = latticetext();
    for (auto _ : state) {
        CishPtr cish(Cish_new());
        setup(cish.get());
        // Declared after cish, so the tree is destroyed first, while its interpreter still exists.
        CishTree tree(Cish_parse(cish.get(), text.c_str()));
        benchmark::DoNotOptimize(tree.get());
    }
    perlines(state);
}
BENCHMARK(BM_CishParse)->Unit(benchmark::kMillisecond);

void BM_CishRun(benchmark::State& state)
{
    std::string text = latticetext();
    for (auto _ : state) {
        // A fresh interpreter each time, so count and x[] don't carry over from the previous run.
        CishPtr cish(Cish_new());
        setup(cish.get());
        Cish_run(cish.get(), text.c_str());
    }
    perlines(state);
}
BENCHMARK(BM_CishRun)->Unit(benchmark::kMillisecond);

void BM_LatticeRanges(benchmark::State& state)
{
    const int ranges = (int)state.range(0);
    std::string text = "{Drift(D) Length(m)}\n";
    for (int i = 0; i < ranges; i++)
        text += "p" + std::to_string(i) + " = [0 1]\n";
    text += "D1 1\nL: D1;\n";
    for (auto _ : state) {
        Genome g;
        Genome_init(&g);
        CellPtr c(Lattice_read(text.c_str(), &g, "ranges", false, nullptr));
        benchmark::DoNotOptimize(c.get());
    }
    state.counters["per_1000_ranges"] = benchmark::Counter((double)state.iterations() * ranges / 1000.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LatticeRanges)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// A "Vm...:" figure of /proc/self/status in kB, 0 when unreadable.
long statuskb(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, n))
            kb = atol(line + n);
    fclose(f);
    return kb;
}

// Code of one kind repeated to 1 MB: names and blanks, empty statements, assignments.
void BM_CishCodeMemory(benchmark::State& state)
{
    static const char* const units[] = {"a ", ";", "x = x + 1; "};
    const char* unit = units[state.range(0)];
    std::string text = "#";
    while (text.size() < (1u << 20))
        text += unit;
    text += "#";
    long peak = 0;
    for (auto _ : state) {
        // Memory freed before goes back to the system, and writing 5 to clear_refs
        // starts the peak resident size afresh.
        malloc_trim(0);
        if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", f);
            fclose(f);
        }
        long before = statuskb("VmRSS:");
        CishPtr cish(Cish_new());
        Cish_setmode(cish.get(), "#", "#", 1);
        cish->texthandler = sink;
        cish->steplimit = 50'000'000;
        cish->tokenlimit = 1u << 20;
        Cish_run(cish.get(), text.c_str(), text.size());
        peak = std::max(peak, statuskb("VmHWM:") - before);
    }
    state.counters["peak_per_code_byte"] = (double)peak * 1024 / (double)(text.size() - 2);
}
BENCHMARK(BM_CishCodeMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
