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
