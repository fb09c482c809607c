// Result records and result lines. A result line holds, in this order:
//   score(s)            "12.345678" or, in queue entries, "12.3,12.4"
//   " (20.0 Mpts)"      work with its unit (optional)
//   " [v4.45]"          client version, may end in a letter (optional)
//   " <lattice>"        lattice name without ".txt" (optional)
//   " {0A1B}"           checksum, two upper-case hex digits per byte, last byte first (optional)
//   " trailer"          free text; the client's trailer is empty, so its lines end in a space
#pragma once
#include "lattice/genome.h"

#include <optional>
#include <string>
#include <vector>

// One stored result: the element of the results list.
struct Result {
    std::string genome; // genome text (may hold '#' entries)
    std::string text;   // result line
    double score = 0;   // the number at the start of the line
};
using ResultList = std::vector<Result>;

// How result lines are written, and the precision read back from existing ones.
struct ResultFormat {
    int genomedigits = 3;                // digit width of genome levels
    int scoredecimals = 6;               // decimals of the score(s)
    int workdecimals = 1;                // decimals of the work
    std::optional<std::string> workunit; // unit of the work field; none leaves the field out
};
// The client's format: 6 score decimals, 1 work decimal, "Mpts".
ResultFormat resultformat_client();

// Checksum of a result from its genome text and its result line built so far; the bytes in order.
using ChecksumFn = std::string (*)(const char* genometext, const char* resulttext);

Result Result_make(const char* genometext, const char* resulttext, double score);
void Result_free(Result* r);

// Rounds x to n decimals: floor(x / 0.1^n + 0.5) * 0.1^n.
double roundtodecimals(double x, int n);

// The result of a newly recorded run. score and work are already rounded by the caller.
// version, lattice and trailer may be null (field left out); checksum may be null.
Result Result_newline(const Genome* g, double score, double work, const char* version, const char* lattice,
                      const char* trailer, const ResultFormat& format, ChecksumFn checksum);
// The same with every score of a quarantine written comma-separated; the score is the first.
Result Result_queueline(const Genome* g, const std::vector<double>& scores, double work, const char* version,
                        const char* lattice, const char* trailer, const ResultFormat& format, ChecksumFn checksum);
// A result rebuilt from the binary file: scores and works of magnitude 1e80 or more become 0,
// and the stored checksum bytes are written (no field when there are none).
Result Result_binline(const Genome* g, double score, double work, const char* version, const char* lattice,
                      const std::string& checksumbytes, const char* trailer, const ResultFormat& format);

// The leading run of digits, ',', '-' and '.' split at the commas; empty when the line starts otherwise.
std::vector<double> Result_scores(const char* text);
// Trimmed mean: the n / 5 lowest and highest scores dropped, rounded to the score decimals; 0 for none.
double Result_meanscore(const std::vector<double>& scores, const ResultFormat& format);
// Number after the first "(", 0 when there is none.
double Result_work(const char* text);
// Number after the first "[v", 0 when there is none.
float Result_version(const char* text);
// The character just before the first "]" when it is a letter, else 0.
char Result_versionletter(const char* text);
// Text between the first "<" and the next ">" when it has at least one character.
std::optional<std::string> Result_lattice(const char* text);
// Whether the lattice field equals the name (case ignored); lattice may be null (no name given).
bool Result_islattice(const char* text, const char* lattice);
// The checksum field decoded, last hex pair first; empty when absent.
std::string Result_storedchecksum(const char* text);
// Precision read back from a genome text and a result line.
ResultFormat Result_precision(const char* genometext, const char* resulttext);
// Duplicate test: same precision, scores and works within half a unit of the last decimal,
// equal genomes (with metadata) and equal lattice fields.
bool Result_same(const Result& a, const Result& b);
