// A PostgreSQL cluster of the test process's own: made with initdb in a fresh
// temporary folder and started with pg_ctl on a free port of 127.0.0.1 at the
// first use, stopped and removed when the process ends (also when it dies: a
// watchdog process waits for it). The programs are Debian's (the newest of
// /usr/lib/postgresql/*/bin, else those on PATH); as root they run as user
// "nobody", since PostgreSQL refuses to run as root.
#pragma once
#include <string>

// The URL of a new, empty database of the cluster; "" when there is no cluster,
// with *why saying why: PostgreSQL is not installed (*missing true: tests skip),
// or it did not start (a failure). The first call starts the cluster: with
// synced false (tests) it skips the disk syncs that only a power cut needs,
// with synced true (benchmarks) it syncs every commit as a campaign's would.
std::string pgdatabase(std::string* why, bool* missing, bool synced = false);

// Skips the test when PostgreSQL is not installed and fails it when the cluster
// does not start; otherwise sets url to a new database.
#define PG_DATABASE_OR_SKIP(url)                                                  \
    do {                                                                          \
        std::string why_;                                                         \
        bool missing_ = false;                                                    \
        url = pgdatabase(&why_, &missing_);                                       \
        if (url.empty() && missing_)                                              \
            GTEST_SKIP() << why_;                                                 \
        ASSERT_FALSE(url.empty()) << why_;                                        \
    } while (0)
