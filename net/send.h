// Sending the results file: one upload attempt (re-checking every record,
// dropping duplicates and "rank" lines, splitting a long file, choosing the
// smaller of the text and binary forms), the complete send over servers with
// retries, the manual send of "-s", and the results-store steps of a sample-file
// refresh.
//
// Every record stays on disk at every moment: the records of an attempt are
// written to the upload file before the results file is replaced (atomically) by
// what must stay, and a failed attempt puts them back the same way.
#pragma once
#include <cstdint>
#include <string>

struct UploadServer;

// Result codes of one attempt.
enum {
    SEND_FAILED = 0,
    SEND_ALL = 1,
    SEND_PART = 2,   // the rest stays in the results file for the next attempt
    SEND_NOFILE = -1 // the results file does not exist
};

// Reading position beyond which an HTTP attempt stops and leaves the rest.
constexpr int64_t SEND_PART_BYTES = 400000;
// Attempts of a complete send (a part send adds SEND_PART_EXTRA).
enum { SEND_ATTEMPTS = 10, SEND_PART_EXTRA = 2 };
// "-s" refuses files smaller than this that also hold fewer than SEND_MIN_RESULTS.
enum { SEND_MIN_BYTES = 10000, SEND_MIN_RESULTS = 10 };
// Auto-send after this many bytes or results in "results.txt".
enum { AUTOSEND_BYTES = 100000, AUTOSEND_RESULTS = 50 };

// Seconds one upload attempt, and a complete send with its retries, may take.
constexpr double SEND_ATTEMPT_DEADLINE = 90, SEND_TOTAL_DEADLINE = 240;
// Where the records an upload server refused are kept for the volunteer to see.
#define REJECTED_FILE "results_rejected.txt"

// How uploads go; the driver fills it from the configuration.
struct SendSettings {
    bool http = true;                  // else FTP
    std::string ftpcommand;            // empty: FTP_COMMAND_DEFAULT
    bool ftppassive = false;
    double deadline = SEND_ATTEMPT_DEADLINE; // seconds one HTTP upload may take (0: only the receive waits)
    double total = SEND_TOTAL_DEADLINE;      // seconds a complete send may take (0: no limit)
    double ftplimit = 60;              // base seconds of the FTP program
    double downloadlimit = 120;        // seconds of the servers-list download
};
extern SendSettings sendsettings;
// seconds() of the last send that delivered results, 0 while none did in this process.
extern double lastsendtime;

// One upload attempt of the results file at path by the user to server.
int sendresults(const char* path, const char* user, const UploadServer& server);
// The complete send: interrupted sends merged back, servers list, server choice,
// up to SEND_ATTEMPTS attempts within sendsettings.total seconds; a stop request
// ends it (the records stay). Returns the last attempt's code.
int sendresultsfile(const char* path, const char* user);
// Upload files left by a send that never finished ("yyyyMMdd-HHmmss-XXXXX-user.txt")
// are merged back into the results file at path, then removed with their binary
// form; a binary form left without its text form is removed. Returns the number of
// files merged back.
int recoverpending(const char* path);
// "-s": refuses a very short "results.txt" (message box, exit status 1), else sends it.
void manualsend(const char* user);
// Whether auto-send is due for "results.txt".
bool autosenddue(const char* path = "results.txt");

// The sample-file steps of the results store: a binary results file written as a
// text results file, and the merge that appends the downloaded records not already
// in the local file (compared in one normal form, recordkey). Installed into
// samplefilehooks by sendsetup.
struct Result;
std::string recordkey(const Result& r);
bool samplebintotext(const char* bin, const char* txt);
bool samplemerge(const char* downloaded, const char* local);
void sendsetup();
