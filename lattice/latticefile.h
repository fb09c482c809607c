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

struct Cell;
struct Genome;

// The version lattices compare their MINVER against.
constexpr float LATTICE_VERSION = 4.45f;

// The "-parse" switch: write "PARSEreport.log", "parser.parsetextstream.log" and
// the Cish token and tree logs while reading. Set by the driver before a read.
extern bool parsereportflag;

// Reads "lattices/" + name + ".txt" whole and calls Lattice_read. A missing file is
// fatal. genome may be null (ranges then draw levels that are thrown away).
Cell* Lattice_load(const char* name, Genome* genome, bool announce, Cell** parameterscell);
// Reads a lattice text: the beamline, a composite named after the lattice, or null
// when a MINVER command stops the read. When parameterscell is not null it receives
// an element "ParametersCell" of type "Parameters" holding every parameter's value.
Cell* Lattice_read(const char* text, Genome* genome, const char* name, bool announce,
                   Cell** parameterscell);
// The text handler of the lattice's Cish context: cuts the text pieces into
// statements and interprets each one. Non-zero stops the Cish run.
int parsetextstream(const char* text);
