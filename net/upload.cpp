// Results upload: the HTTP and FTP transports of one attempt.
#include "net/upload.h"

#include "client/version.h"
#include "core/messages.h"
#include "net/downloads.h"
#include "core/numbers.h"
#include "net/http.h"
#include "platform/childinput.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

#include <filesystem>
#include <string>
#include <vector>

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

// ---------------------------------------------------------------- FTP

namespace {
// A field that may go into the FTP script: the FTP program runs a line starting
// with '!' as a shell command, and a control character would start a new line.
bool scriptsafe(const std::string& field)
{
    if (!field.empty() && field[0] == '!')
        return false;
    for (char c : field)
        if ((unsigned char)c < ' ' || c == 0x7f)
            return false;
    return true;
}

std::string basename(const char* path)
{
    std::string p = path;
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::vector<std::string> words(const char* command)
{
    std::vector<std::string> out;
    std::string w;
    for (const char* c = command; ; c++) {
        if (!*c || *c == ' ' || *c == '\t') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (!*c)
                break;
        } else
            w += *c;
    }
    return out;
}

// "open host" or, for "host:port", "open host port".
std::string openline(const std::string& host)
{
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && colon + 1 < host.size()
        && host.find_first_not_of("0123456789", colon + 1) == std::string::npos && host.find(':') == colon)
        return "open " + host.substr(0, colon) + " " + host.substr(colon + 1) + "\n";
    return "open " + host + "\n";
}
} // namespace

bool uploadbyftp(const char* path, const UploadServer& server, bool passive, const char* ftpcommand, double baselimit)
{
    std::string file = basename(path);
    std::string cwd = std::filesystem::current_path().string();
    for (const std::string* field : std::initializer_list<const std::string*>{&server.host, &server.user, &server.password, &file, &cwd})
        if (!scriptsafe(*field)) {
            printmessage("FTP upload refused: a server list field or file name holds a control character or starts with '!'");
            return false;
        }

    std::string testname = "testfile_";
    for (int i = 0; i < 11; i++)
        testname += (char)('a' + rnd(26));
    testname += ".txt";
    std::string testpath = "testfiles/" + testname;
    platform_makefolder("testfiles");
    if (!platform_replacefile(testpath.c_str(), "Test\n", 5)) {
        printmessage("Test file could not be created - check permissions");
        return false;
    }

    std::string folder = versionfolder(ZELVAR_VERSION);
    std::string script = openline(server.host) + "user " + server.user + " " + server.password + "\n";
    if (passive)
        script += "passive on\n";
    script += "lcd " + cwd + "\nmkdir " + folder + "\ncd " + folder + "\n";
    script += "binary\nput " + file + "\n";
    script += "cd ..\nget signal.dat\n";
    script += "mkdir testfiles\ncd testfiles\nlcd testfiles\nput " + testname + "\nlcd ..\nget " + testname + "\ndel "
        + testname + "\nquit\n";

    std::vector<std::string> argv = words(ftpcommand && *ftpcommand ? ftpcommand : FTP_COMMAND_DEFAULT);
    int pid = platform_spawnwithinput(argv, nullptr, "/dev/null", script);
    script.assign(script.size(), ' '); // the password does not linger in memory
    if (pid < 0) {
        printmessage("Could not write FTP script file - check permissions");
        platform_removefile(testpath.c_str());
        platform_removetree("testfiles");
        return false;
    }
    int64_t size = platform_filesize(path);
    double limit = baselimit + (double)(size > 0 ? size : 0) / 1024;
    double start = platform_seconds();
    for (;;) {
        if (platform_waitchild(pid, 250, nullptr)) {
            printmessage("FTP process finished");
            break;
        }
        if (platform_seconds() - start > limit) {
            printmessage("FTP process timed out");
            platform_killchild(pid);
            break;
        }
    }
    platform_removefile(testpath.c_str());

    std::string copy;
    bool ok = platform_readwhole(testname.c_str(), copy) && copy.compare(0, 5, "Test\n") == 0;
    platform_removefile(testname.c_str());
    platform_removetree("testfiles");
    return ok;
}
