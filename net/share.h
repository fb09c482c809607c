// Results shared at the pace of the search. A server that offers it names a pace
// in its servers-list line ("host,user,password,counts,share=S") and answers every
// upload with the campaign's best few records of the upload's lattices in a block
// of its own (server/share.h). The client then
// - merges those records into the lattice's sample file "samplefiles/<lattice>.txt"
//   (each record checked as an upload is, duplicates left out, best first, at most
//   SHARE_KEPT), so the optimiser breeds from them as from a downloaded sample file;
// - sends its new results every S seconds (at least SHARE_PACE_FLOOR), not only
//   after AUTOSEND_RESULTS of them, so that what it finds reaches the others while
//   the search moves.
// A client thus adds at most 3600 / SHARE_PACE_FLOOR uploads an hour. With a
// server that offers nothing, none of this happens.
#pragma once
#include <string>

// Fewest seconds between the uploads that sharing asks for, whatever a server says.
constexpr double SHARE_PACE_FLOOR = 20;
// Most seconds a server may ask for.
constexpr double SHARE_PACE_CEILING = 86400;
// Records a sample file keeps after a merge (the best, as a sample file holds).
enum { SHARE_KEPT = 100 };
// Most records of one answer that are read.
enum { SHARE_READ_MAX = 400 };

// The pace of the last upload answer (0: it offered no sharing), and whether an
// answer came in this process; before one, the servers list's pace counts.
extern double sharepace;
extern bool shareanswered;

// The pace of a servers-list line's fields past the third: the "share=S" field,
// clamped to the bounds; 0 when the line has none or a bad one.
double sharepacefield(const std::string& field);
// The pace the servers list "servers.csv" names (the least of its lines'); 0 when none.
double sharepaceoffered();
// The share block of an upload answer: its records checked and merged into the
// sample files of their lattices (the block's text is HTML text: its entities
// are read back). Returns the records new to them; *pace (when
// given) receives the block's pace (clamped), 0 when the answer has no block; the
// same goes to sharepace.
int sharefromresponse(const std::string& response, double* pace = nullptr);
// Merges the checked records of text (results-file form) into the sample files;
// returns the records new to them. Records of lattices this client lacks are left out.
int sharemerge(const std::string& text);
// Whether the sharing pace makes a send due: a pace is offered (sharepace once an
// answer came, else the servers list's), the results file at path holds a signed
// result (one an upload carries),
// and pace seconds have passed since the last attempt lastattempt (0: none yet) and
// since the last send that "sendlog.log" records. Times in seconds since 1970.
bool sharesenddue(const char* path, double now, double lastattempt);
// Whether the results file at path holds a record an upload carries: a signed one
// (a run with a particle divisor, for one, is not).
bool sharesendable(const char* path);
