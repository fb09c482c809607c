// The text results file: records of two lines, the genome text and the result line,
// each ended by "\r\n". Used by "results.dat", "results.txt", the sample files, the
// removed-results store and the queue files. Readers take "\n", "\r\n", "\r" and NUL
// as line ends, ignore trailing white space and control characters, and skip lines
// that do not fit the record structure.
#pragma once
#include "results/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Oldest result version accepted.
constexpr float RESULTS_MINVER = 4.3f;

// A line of groups of [letters digits '#']* '=' digit* ';' from its start; the empty line passes.
bool Results_isgenomeline(const char* line, size_t length);

// A whole file held in memory and read record by record.
struct ResultsReader {
    std::string data;
    size_t pos = 0;
};
// Reads the file into the reader; false (reader empty) when it cannot be opened.
bool ResultsReader_open(ResultsReader* reader, const char* path);

// The next acceptable record; false at the end of the data. lattice may be null (no
// filter), checksum null (no checksum test).
bool Results_readrecord(ResultsReader* reader, const char* lattice, ChecksumFn checksum, bool acceptunknown,
                        Result* out, bool anyversion = false);
// Acceptance test of one record: 0 rejected, 1 accepted, 2 accepted as of an unknown lattice.
// anyversion: results of every version pass (the viewer reads old results too).
int Results_check(const char* genometext, const char* resulttext, const char* lattice, ChecksumFn checksum,
                  bool acceptunknown,
                  bool anyversion = false);
// Every acceptable record (no checksum test), with "Loading '%s'..." and progress.
ResultList Results_load(const char* path, const char* lattice);
// Number of acceptable records (no checksum test); 0 for a missing file.
int Results_count(const char* path, const char* lattice);
// Appends one record in one write, with up to 21 attempts 100 ms apart (fewer when
// the disk is full or a stop is requested), after cutting off a torn tail. False when
// not written; the file is then as it was. Reports nothing: see Results_reportwrite.
bool Results_append(const Result& r, const char* path);
// Appends the record unless it is already among the last records of the file (a
// record whose writing was cut short by a crash is completed once, never twice).
bool Results_appendonce(const Result& r, const char* path);
// True when the record's two lines are among the file's last 64 kB.
bool Results_hasrecent(const Result& r, const char* path);
// The bytes of a record as the file holds them: "genome\r\nresult\r\n".
std::string Results_recordtext(const Result& r);

// Where a torn tail of a results or queue file begins: the bytes after the last
// line end, and a last line that is a genome line without its result line. Returns
// data.size() when the data ends on a whole record.
size_t Results_tornat(const std::string& data);
// Cuts a torn tail off the file, keeping the cut bytes in "NAME.torn-YYYYMMDD-HHMMSS"
// beside it, with a message naming both. True when the file ends on a whole record
// (or is missing); false when the tail could not be set aside (the file is unchanged).
bool Results_repairtail(const char* path);

// A write of path failed: the first failure after a success is shown once ("Disk
// full: ..."); ok reports a success, and after failures "... now written" once.
void Results_reportwrite(const char* path, bool ok);
// Writes every record, replacing the file atomically or appending them in one write.
bool Results_save(const ResultList& list, const char* path, bool append);
// The records of that lattice (case ignored); with no name a copy of the whole list.
ResultList Results_forlattice(const ResultList& list, const char* lattice);
// Distinct lattice names (case ignored) in order of first appearance; a record without
// a lattice field contributes one entry without a name.
std::vector<std::optional<std::string>> Results_lattices(const ResultList& list);

// Pruning of a results file that exceeds its size limit.
struct PruneSettings {
    uint32_t maxbytes = 0;        // 0: never prune
    char keepmode = 'B';          // 'B' best, 'F' first, 'L' latest, 'R' random
    double keepproportion = 0.5;  // fraction of each lattice's records kept (at least one)
    std::string removedstore;     // file that receives the removed records; "" or "none" drops them
};
// Returns the number of records removed (0 when the file was within its limit).
int Results_prune(const PruneSettings& s, const char* path = "results.dat");
