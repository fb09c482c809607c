// Fuzzes the project server's request handling without sockets. The input is four
// fields: three lines (the upload's file name, its version folder, and a lattice
// name as a request path brings it), then the bytes of the uploaded results file.
// Each input is one upload, one sample-file request (binary, or text when the
// name's line ends in a tab) and one lattice-file request; every 64th input also
// renders the status page. Each process serves from a temporary data folder of its
// own (TMPDIR) with two lattices and a fresh database every 4096
// inputs.
// The server must never end on what a client sends: the harness messages are left
// unarmed, so a fatal message or the exit path aborts and the fuzzer reports it
// like a crash.
//   fuzz_server -close_fd_mask=3 -max_total_time=60 fuzz/corpus/server
#include "fuzz/fuzzfolder.h"
#include "fuzz/fuzzmessages.h"
#include "lattice/latticelist.h"
#include "platform/files.h"
#include "server/projectserver.h"
#include "server/store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
StorePtr store;
unsigned inputs = 0;
const char* const SIGNAL = "<pre id='signal'>v4.45\nNews</pre>";

void closestore()
{
    store.reset();
}

void put(const char* path, const char* text)
{
    if (!platform_replacefile(path, text, strlen(text)))
        abort();
}

void freshstore()
{
    store.reset();
    for (const char* f : {"fuzz.db", "fuzz.db-wal", "fuzz.db-shm"})
        if (platform_isfile(f))
            platform_removefile(f);
    std::string error;
    // The harness needs no durability; the answers are the same without syncs.
    StoreSettings settings;
    settings.durable = false;
    store = Store_open("fuzz.db", &error, settings);
    if (!store)
        abort();
}

void setup()
{
    atexit(closestore); // before the folder goes
    put("lattices/pion.txt", "x = [0 1]\n");
    put("lattices/Muon.txt", "y = [0 2]\n");
    freelatticecache();
}

// The next line of the input (without its end), or the rest when there is no line end.
std::string field(const std::string& bytes, size_t* at)
{
    size_t nl = bytes.find('\n', *at);
    std::string f = bytes.substr(*at, nl == std::string::npos ? std::string::npos : nl - *at);
    *at = nl == std::string::npos ? bytes.size() : nl + 1;
    return f;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzfolder::start(argc, argv);
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (inputs++ % 4096 == 0)
        freshstore();
    std::string bytes((const char*)data, size);
    size_t at = 0;
    std::string filename = field(bytes, &at), version = field(bytes, &at), name = field(bytes, &at);
    std::string content = bytes.substr(at);
    bool text = !name.empty() && name.back() == '\t';
    if (text)
        name.pop_back();

    ServerAnswer up = uploadanswer(store.get(), SIGNAL, filename, version, content, "127.0.0.1");
    if (up.status == 200 && up.body.find(SIGNAL) == std::string::npos)
        __builtin_trap(); // an accepted upload always brings the signal text back
    sampleanswer(store.get(), name, text ? "txt" : "bin");
    latticeanswer(name);
    if (inputs % 64 == 0)
        statuspage(store.get(), "v4.45");
    return 0;
}
