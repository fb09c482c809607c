// Sharing at the pace of the search: the answer to an upload carries, for each
// lattice the upload named, the campaign's current best few records exactly as
// their senders signed them, and the pace (seconds) at which the server wants the
// client's next upload while the campaign moves. The block is its own part of the
// answer:
//   <pre id='share' pace='S'>genome\r\nresult line\r\n...</pre>  (text escaped as HTML)
// A client that does not read it sees the answer it always saw.
#pragma once
#include "server/connections.h"

#include <string>
#include <vector>

struct Store;

// Pace bounds a server may announce, seconds. The lower bound is the client's too:
// a client adds at most 3600 / SHARE_PACE_MIN uploads an hour to the server.
constexpr int SHARE_PACE_MIN = 20, SHARE_PACE_MAX = 86400;
// Lattices of one upload whose best records go into its answer, and records per lattice at most.
constexpr int SHARE_LATTICES_MAX = 4, SHARE_RECORDS_MAX = 100;

struct ShareOptions {
    int records = 8;  // best records per lattice in an upload answer; 0: no sharing
    int pace = 60;    // seconds between uploads that the server asks for
};

// The share block for the lattices named (lower case, in the upload's order;
// each lattice's records as its sample file lists them: confirmed ones first, no
// refuted one;
// repeats and names past SHARE_LATTICES_MAX are left out); "" when sharing is off
// or no lattice has a stored result. The records' text is escaped as HTML text
// ("&amp;", "&lt;", "&gt;", "&quot;", "&#39;"), so nothing in it ends the block.
// Records whose genome text is among handedout (results the same answer hands out
// for a rerun, which is to find their score by itself) are left out.
std::string shareblock(Store* store, const std::vector<std::string>& lattices, const ShareOptions& options,
                       const std::vector<std::string>& handedout = {});

// A sample file's answer made conditional: an entity tag of its bytes ("ETag"), and
// "Cache-Control: max-age" of the pace, so a client that asks again with the tag it
// has ("If-None-Match") while nothing changed gets a short 304 answer and no body.
// Answers other than 200 are left as they are.
void sharetag(ServerAnswer* answer, const std::string& ifnonematch, const ShareOptions& options);
