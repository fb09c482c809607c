// Results upload: the transport of one attempt. (The reparsing of the results
// file and the retries over servers build on this.)
#pragma once

// Path of the upload script on an upload server.
#define UPLOAD_PATH "/zelvar/uploadresults.php"

// The HTTP method of one upload attempt: posts the file at path under the name
// version folder + "/" + filename to "http://" host UPLOAD_PATH, with a boundary
// starting "Zelvar". The signal text of the response goes to "signal.dat"; the
// response's status line, when there is one, is shown. deadline as for httppostfile.
bool uploadbyhttp(const char* path, const char* filename, const char* host, double deadline = 0);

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
