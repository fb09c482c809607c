// Downloads with an age check and a time limit, the upload servers list, the
// lattice-file and sample-file refresh, the signal text that a successful upload
// brings back, and the small pieces of an upload (its name, folder and log line).
#pragma once
#include "core/hooks.h"

#include <string>
#include <vector>

#include <cstddef>

// Seconds a download may take before it is given up.
constexpr double DOWNLOAD_LIMIT = 120;

// What a downloaded file may be. A body past maxbytes is refused as soon as it
// passes the size, one of more than maxlines lines (0: any number) once it came;
// accept (when set) refuses a body it does not take, saying why in *why. With
// checkfile set the body is written beside the target as target ".part", checked
// there, and only then renamed over the target; a refused one is set aside as
// target ".refused" (named in the message) and the local copy stays.
struct DownloadRules {
    size_t maxbytes = 64u << 20;
    size_t maxlines = 0;
    bool (*accept)(const std::string& body, std::string* why) = nullptr;
    bool (*checkfile)(const char* path, std::string* why) = nullptr;
};
// The rules of the files the project host serves: a servers list of a few thousand
// entries, a lattice list, a lattice file, a sample file.
extern const DownloadRules SERVERS_RULES, LATTICELIST_RULES, LATTICE_RULES, SAMPLE_RULES;
// True when a body reads as text and not as a web page (a captive portal or an
// error page answers with HTML): no NUL byte, and no markup at its start.
bool plaintextbody(const std::string& body, std::string* why);
// A downloaded lattice file is also checked by latticefilecheck (core/hooks.h).

// Downloads url into target (null = path) when the file at path is missing or older
// than hours (negative = always), within limit seconds, under the rules. A stop
// request ends the wait. True when the target exists afterwards (an older one that
// was kept counts); false when nothing was due or the download failed (reported).
bool downloadifold(const char* path, int hours, const char* url, const char* target, double limit = DOWNLOAD_LIMIT,
                   const DownloadRules& rules = DownloadRules());

// Text from outside made fit for a message: plain printable text only. Control
// characters (C0, DEL, and C1 however encoded) and bytes that are no UTF-8 become
// '?', and the severity markers "[FATAL]" and "[WARNING]" become "(FATAL)" and
// "(WARNING)", so that nothing a server sends can end the client, stop it at a
// prompt or drive the terminal.
std::string messagetext(const std::string& text);

// ---- servers list ----
struct UploadServer {
    std::string host;     // server host (and port) for the upload URL or FTP
    std::string user;     // FTP user name
    std::string password; // FTP password
    bool counts = false;  // a fourth field "counts": the server answers every upload with its counts
};
// A random usable line (three fields or more) of "servers.csv"; false when none.
// Only the first SERVERS_MAXLINES lines are read.
bool pickserver(UploadServer* server);
enum { SERVERS_MAXLINES = 10000 };
// Path of the servers list on the project web server.
#define SERVERS_PATH "/zelvar/servers.csv"

// ---- lattice files and sample files ----
// Brings "folder/*.txt" in step with the project's lattice list (at most every hours).
void latticeupdate(int hours, const char* folder = "lattices", double limit = DOWNLOAD_LIMIT);
// (After an update, latticelistdrop of core/hooks.h drops the cached lattice list.)

// (The results-store steps of a refresh are samplefilehooks of core/hooks.h.)
// Refreshes "samplefiles/<lattice>.txt" for every lattice named (mode 'A'
// accumulates, anything else keeps the latest only).
void samplefiles(const char* pattern, int hours, char mode, const std::vector<std::string>& lattices,
                 double limit = DOWNLOAD_LIMIT);

// ---- signal text and new-version notice ----
extern std::string announcedversion; // newest client version, "Unknown" until a send brings one
extern std::string announcednews;    // news line of the signal text
// Writes the signal text of an upload response (between "<pre id='signal'>" and
// "</pre>") to "signal.dat"; false when the response holds none.
bool signalfromresponse(const std::string& response);
// After a successful send: unless it was a part send, reads "signal.dat" into the
// announced version and news and shows the new-version notice; deletes "signal.dat".
void takesignal(bool partsend);
// Shows the new-version box when the announced version is newer and the client is
// not in graphics mode; true when it was shown. The box only writes its text, so
// it needs no thread of its own and never holds up the run.
bool newversionnotice();

// ---- upload pieces ----
// "v4.45" -> "v4.4x": white space to '_', 2 characters get ".0x", 4 to 6 are cut
// after the 4th and get "x".
std::string versionfolder(const char* version);
// "yyyyMMdd-HHmmss-XXXXX-user" (UTC; user spaces to '_'); date and time as used.
std::string uploadname(const char* user, std::string* date, std::string* time);
// Appends the "sendlog.log" line of a send.
void sendlogappend(const std::string& date, const std::string& time, int count, const char* host);
