// Lattice files: reading a machine description into a tree of cells.
//
// A lattice file is run through a Cish context (markers "#" and "#", flags 3: text
// outside the markers, code between them or up to the end of the line). The text
// that results is cut into statements by parsetextstream and each statement makes
// or names a cell: element statements ('SOL1 [0.1 0.2] 2T 0.5'), formats in braces,
// definitions ('A: D1, Q1, D1;'), parameters ('x = [0 1]'), lists, reversal ('-A'),
// mirror images ('~A'), repetition ('2*A') and control commands ('!MINVER 4.3').
// Every range '[min max]' becomes a genome parameter; every attribute value is
// published as a Cish variable ('Q1.Length', or 'x' for a parameter's Value) so
// that later code can compute with it.
//
// Ownership: the returned beamline and ParametersCell belong to the caller
// (Cell_free). Everything else lives for one read. The current parser and the
// lattice-error flag are process-wide: lattices are read on the main thread only.
#pragma once
#include "core/hooks.h"
#include <string>
#include <vector>

struct Cell;
struct Genome;

// The version lattices compare their MINVER against.
constexpr float LATTICE_VERSION = 4.45f;

// The "-parse" switch: write "PARSEreport.log", "parser.parsetextstream.log" and
// the Cish token and tree logs while reading. Set by the driver before a read.
extern bool parsereportflag;

// Bounds of one read, generous beyond any real lattice: the shipped ones take at
// most 51 steps of code, 1.2 kB of text, 32 cells and 70 variables; a channel of
// 20,000 cells made by code 0.7 million steps, 0.4 MB of text, 20,101 cells and
// 40,003 variables (written out, 0.63 MB of text and 40,000 genome parameters).
// A loop that never ends, or one that writes text or makes cells for ever, stops
// the read with a fatal message naming the lattice instead of hanging or filling
// the memory (a few seconds and a few hundred MB at most). 0 turns a bound off.
enum : long {
    LATTICE_STEPLIMIT = 50'000'000,  // Cish execution steps
    LATTICE_TEXTLIMIT = 32L << 20,   // bytes of text handed to the statement reader
    LATTICE_FILELIMIT = 8L << 20,    // bytes of a lattice file
    LATTICE_MAXVARIABLES = 1L << 19, // Cish variables
    LATTICE_MAXMADE = 1L << 18,      // cells made by statements
    LATTICE_MAXRANGES = 1L << 16,    // ranges, each a genome parameter
    LATTICE_LOGLIMIT = 16L << 20,    // bytes of each "-parse" log, then a note ends it
    // Tokens of code (numbers, names, operators, runs of text): the shipped lattices
    // have under 300, the channel above under 100,000; at the bound a read holds
    // about 400 MB of tree.
    LATTICE_MAXTOKENS = 1L << 20,
};
extern long latticesteplimit;  // LATTICE_STEPLIMIT unless changed
extern long latticetextlimit;  // LATTICE_TEXTLIMIT unless changed

// A read in progress asks latticestopcheck (core/hooks.h) every so often whether
// to stop; a stopped read returns null without a message.
// True when the last read ended because latticestopcheck asked for it.
extern bool latticestopped;

// While set, reads show no warnings (the read that signs a result, which must
// never stop a finished run with a question).
extern bool latticequiet;
// The "file..." attributes (string values) of the top-level cells of the last
// Lattice_load of that lattice, when the file is still the version that load
// read (same time and size): what the signature of a result needs, without a
// second read. False when there is no such load.
bool Lattice_fileattrs(const char* name, std::vector<std::string>* values);
// Appends the string values of the attributes whose name begins with "file" (case
// ignored) of every top-level cell of the beamline, in order.
void Lattice_collectfileattrs(const Cell* beamline, std::vector<std::string>* values);

// Reads "lattices/" + name + ".txt" whole and calls Lattice_read. The warnings of
// a read are shown once per version of a file (its time and size): reading the
// same version again (the next run) shows none. A missing file is
// fatal. genome may be null (ranges then draw levels that are thrown away).
Cell* Lattice_load(const char* name, Genome* genome, bool announce, Cell** parameterscell);
// Reads a lattice text: the beamline, a composite named after the lattice, or null
// when a MINVER command or a stop request ends the read. "\r\n" and a lone "\r"
// are line ends like "\n". When parameterscell is not null it receives
// an element "ParametersCell" of type "Parameters" holding every parameter's value.
Cell* Lattice_read(const char* text, Genome* genome, const char* name, bool announce,
                   Cell** parameterscell);
// The text handler of the lattice's Cish context: cuts the text pieces into
// statements and interprets each one. Non-zero stops the Cish run.
int parsetextstream(const char* text);
