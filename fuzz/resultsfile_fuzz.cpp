// Fuzzes the text results file reader: the records of any bytes, read with and
// without a lattice filter and with the signature test against a lattice that
// exists, and every field of each record that the client and the viewer read.
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "lattice/checksum.h"
#include "results/resultchecksum.h"
#include "results/resultsfile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The lattice names one data file; the lattice text itself is not read here.
bool fileattrs(const char*, std::vector<std::string>* values)
{
    values->assign(1, "fuzz.dat");
    return true;
}

void readfields(const Result& r, const Result* previous)
{
    volatile double sink = Result_work(r.text.c_str()) + Result_version(r.text.c_str()) +
                           Result_versionletter(r.text.c_str());
    std::vector<double> scores = Result_scores(r.text.c_str());
    ResultFormat format = Result_precision(r.genome.c_str(), r.text.c_str());
    sink = sink + Result_meanscore(scores, format);
    sink = sink + (double)Result_storedchecksum(r.text.c_str()).size();
    if (std::optional<std::string> name = Result_lattice(r.text.c_str()))
        sink = sink + Result_islattice(r.text.c_str(), name->c_str());
    Genome g = Genome_parse(r.genome.c_str(), true);
    sink = sink + (double)Genome_text(&g).size();
    if (previous)
        sink = sink + Result_same(r, *previous);
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    displaymode = 2; // no prompts for the warnings of old versions and bad signatures
    static bool made = false;
    if (!made) { // a lattice that exists, so that signatures are computed and compared
        fuzzfolder::write("lattices/Fuzz.txt", "Drift d\n", 8);
        fuzzfolder::write("datafiles/fuzz.dat", "1 2 3\n", 6);
        latticefileattrs = fileattrs;
        checksum_setcaching(true);
        made = true;
    }
    struct Pass {
        const char* lattice;
        ChecksumFn checksum;
        bool anyversion;
    } passes[] = {{nullptr, nullptr, true}, {"fuzz", resultchecksum, false}, {nullptr, resultchecksum, false}};
    for (const Pass& pass : passes) {
        ResultsReader reader;
        reader.data.assign((const char*)data, size);
        ResultList list;
        Result r;
        while (Results_readrecord(&reader, pass.lattice, pass.checksum, true, &r, pass.anyversion)) {
            readfields(r, list.empty() ? nullptr : &list.back());
            list.push_back(r);
        }
        volatile size_t n = Results_lattices(list).size() + Results_forlattice(list, "Fuzz").size();
        (void)n;
    }
    return 0;
}
