// Results upload: the transport of one attempt. (The reparsing of the results
// file and the retries over servers build on this.)
#pragma once
#include <string>
#include <utility>
#include <vector>

// Path of the upload script on an upload server.
#define UPLOAD_PATH "/zelvar/uploadresults.php"

// The HTTP method of one upload attempt: posts the file at path under the name
// version folder + "/" + filename to "http://" host UPLOAD_PATH, with a boundary
// starting "Zelvar". The signal text of the response goes to "signal.dat"; the
// response's status line, when there is one, is shown (as plain text). deadline as
// for httppostfile; *response (when given) receives the response body.
// *late (when given) tells whether the attempt ended at its deadline while the
// answer was arriving.
bool uploadbyhttp(const char* path, const char* filename, const char* host, double deadline = 0,
                  std::string* response = nullptr, bool* late = nullptr);

// The counts an upload server reports in its answer:
//   <pre id='counts'>N results accepted, M rejected</pre>
// (N counts the records the server had already, which it names apart in
//   <pre id='known'>K</pre>
// ) and, when M > 0, <pre id='rejected'> then one line "K<TAB>reason" per refused
// record (K: its 1-based position in the uploaded file), then </pre>.
struct UploadCounts {
    bool present = false; // the answer held a well-formed counts block
    long accepted = 0, rejected = 0;
    long known = 0;       // of the accepted, already known to the server
    long confirmed = -1;  // the sender's results confirmed by other volunteers' reruns so far (-1: not told)
    long refuted = -1;    // and refuted by them
    std::vector<std::pair<long, std::string>> refused; // position and reason (plain text, bounded)
};
// Reads the counts of an answer; positions outside 1..records and repeated ones
// are dropped, at most records lines are read.
UploadCounts uploadcounts(const std::string& response, long records);
// The one line shown to the volunteer: "N results accepted, M rejected" (with
// ", K already known" after the new ones when the server had some), the
// sender's results confirmed and refuted by other volunteers when the server
// told them, and, when reasons came, why (each reason with how many records it refused).
std::string countsline(const UploadCounts& counts);

struct UploadServer;
// FTP command used when the configuration names none (Debian's tnftp: no
// interactive prompts, no automatic login, verbose).
#define FTP_COMMAND_DEFAULT "ftp -inv"
// The FTP method of one upload attempt: the file at path (in the program folder)
// goes into the version folder on the server, "signal.dat" comes back, and a test
// file makes the round trip to prove the upload worked. The script goes to the FTP
// program's standard input. A server field or file name holding a control
// character or starting with '!' is refused before anything is run. The FTP
// program is ended after baselimit seconds plus one second per KB sent.
bool uploadbyftp(const char* path, const UploadServer& server, bool passive, const char* ftpcommand,
                 double baselimit = 60);
