// Fuzzes what the client reads from server replies and downloads. The first byte
// chooses the reader of the rest:
//   0  "servers.csv", a server picked from it and its upload URL split
//   1  "latticelist.txt" against a lattice folder of two files
//   2  an upload reply: its signal text into "signal.dat", then taken as the
//      announced version and news (with the new-version test)
//   3  a sample file merged into the local one (accumulate mode)
//   4  a binary sample file converted to the local text one (latest mode)
//   5  an upload answer's counts and refused records, and the line shown; the
//      text shown must hold no control character of any encoding
// Each process works in a temporary folder of its own (put TMPDIR in memory, such
// as /dev/shm, for speed: every replaced file is synced). The project web server is
// a local port that refuses connections, so every download fails at once and the
// refresh goes on with the file the harness put in its place (as after a
// download that failed with the file still present).
// A fatal message jumps back here instead of ending the process, so the frames it
// leaves are not unwound and what they held stays allocated: leak detection is off
// for this program (below), whatever the command line says.
#include "core/files.h"
#include "core/messages.h"
#include "fuzz/fuzzfolder.h"
#include "fuzz/fuzzmessages.h"
#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "net/send.h"
#include "net/upload.h"
#include "platform/files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int refuser = -1; // bound, never listening: connections to it are refused
std::string pattern;

void setup()
{
    refuser = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (refuser < 0 || bind(refuser, (sockaddr*)&a, sizeof a) != 0 || getsockname(refuser, (sockaddr*)&a, &len) != 0)
        abort();
    projectwebhost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    pattern = projecturl("/zelvar/samplefiles/{lattice}_100.bin");
    proxyset(nullptr, 0);
    sendsetup();
    platform_makefolder("samplefiles");
}

void put(const char* path, const std::string& text)
{
    if (!platform_replacefile(path, text.data(), text.size()))
        abort();
}

const char* const LOCALSAMPLE = "a=001;b=007;\r\n1.500000 (20.0 Mpts) [v4.45] <pion> {4770C3416B66320FBE405018}\r\n";

void run(int mode, const std::string& bytes)
{
    switch (mode) {
    case 0: {
        put("servers.csv", bytes);
        UploadServer server;
        if (pickserver(&server)) {
            std::string url = "http://" + server.host + UPLOAD_PATH, hostheader, hostname;
            int port;
            httpsplit(url.c_str(), &hostheader, &hostname, &port);
        }
        break;
    }
    case 1:
        put("lattices/one.txt", "x = [0 1]\n");
        put("lattices/Two.txt", "y = [0 2]\n");
        put("latticelist.txt", bytes);
        latticeupdate(-1, "lattices", 5);
        break;
    case 2:
        displaymode = 0; // the notice is tested, no box is shown
        if (signalfromresponse(bytes))
            takesignal(false);
        displaymode = 2;
        messagetext(bytes);
        safefilename(bytes.c_str());
        break;
    case 3:
        put("samplefiles/pion.txt", LOCALSAMPLE);
        put("samplefiles/pion.txt.bin", bytes);
        samplefiles(pattern.c_str(), -1, 'A', {"pion"});
        break;
    case 4:
        put("samplefiles/pion.bin", bytes);
        samplefiles(pattern.c_str(), -1, 'L', {"pion"});
        break;
    default: {
        UploadCounts counts = uploadcounts(bytes, 50);
        std::string shown = countsline(counts) + messagetext(bytes);
        for (const auto& r : counts.refused)
            if (r.first < 1 || r.first > 50)
                abort();
        // Plain text is what the filter leaves alone: no C0 or DEL byte, and every
        // other byte part of a well-formed character that is no C1 control.
        for (unsigned char c : shown)
            if (c < 0x20 || c == 0x7f)
                abort();
        if (messagetext(shown) != shown)
            abort();
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    setup();
    return 0;
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string bytes((const char*)data + 1, size - 1);
    fuzzmessages_armed = true;
    if (setjmp(fuzzmessages_ended) == 0)
        run(data[0] % 6, bytes);
    fuzzmessages_armed = false;
    displaymode = 2;
    return 0;
}
