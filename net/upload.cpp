// Results upload: the HTTP transport of one attempt.
#include "net/upload.h"

#include "client/version.h"
#include "core/messages.h"
#include "net/downloads.h"
#include "net/http.h"

#include <string>

bool uploadbyhttp(const char* path, const char* filename, const char* host, double deadline)
{
    std::string name = versionfolder(ZELVAR_VERSION) + "/" + filename;
    std::string url = std::string("http://") + host + UPLOAD_PATH;
    std::string response, status;
    bool ok = httppostfile(path, name.c_str(), url.c_str(), "Zelvar", &response, &status, deadline);
    if (ok)
        signalfromresponse(response);
    if (!status.empty())
        printmessage(messagetext(status).c_str());
    return ok;
}
