// The PostgreSQL store: every server on one database is part of one campaign.
//
// Tables (made by the first server that finds them missing):
// - results: one row per result; the SHA-256 of its duplicate key is unique, so
//   the first commit of a result wins and every later one adds nothing;
// - uploads: the upload log, with the server that took each upload;
// - tallies: results per lattice and per uploader, one row per name and slot (a
//   number each commit connection of a running server holds with an advisory
//   lock), so that two commits never wait for each other's counts; the pages add
//   up the slots;
// - hostlattices: per server, the digests its lattice folder signs records with,
//   compared at start with those of the other servers (samelattices).
// A commit is one statement that inserts the rows of every waiting upload in the
// order of their key hashes (two commits storing the same results take the key
// locks in one order and never deadlock), logs the uploads and adds the counts;
// a server runs a few commits at once, each on its own connection.
// Nothing about the rows is kept in memory but the hashes of keys known to be
// stored (rows are never deleted; one deleted by hand is taken again once the
// servers restart): pages and sample files are read from the database, so they
// show at once what every server stored.
#pragma once
#include "server/store.h"

// Connects to the database of a URL ("postgresql://user@host:port/name?..."),
// creates the tables when missing and takes a tally slot. Null with *error when
// the database cannot be reached or written.
StorePtr PgStore_open(const char* url, std::string* error, const StoreSettings& settings);
