// zelvar-server: options, start-up checks, the routes and the upload handler.
//
// Sections: options and help; logging; answers and routes; server helpers; pages;
// upload; options; start and run.
#include "server/projectserver.h"

#include "core/messages.h"
#include "platform/files.h"
#include "results/binary.h"
#include "server/checkupload.h"
#include "server/confirm.h"
#include "server/store.h"

#include <strings.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// ---- options and help ----

const char* const HELP =
    "Usage: zelvar-server [options]\n"
    "The project server of a Zelvar campaign: serves the lattice files, the servers\n"
    "list and the sample files to the clients, and takes their result uploads, storing\n"
    "every record whose signature checks against the server's own lattice files.\n"
    "\n"
    "  --data DIR            data folder (default: the current folder); it holds\n"
    "                        lattices/*.txt, datafiles/, the database and the log\n"
    "  --address ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N              port to listen on (default 8080; 0 = any free port)\n"
    "  --database DB         SQLite database file, relative to the data folder\n"
    "                        (default zelvar-server.db), or a PostgreSQL URL\n"
    "                        postgresql://USER@HOST/NAME that several servers of\n"
    "                        one campaign share (their lattice folders must match)\n"
    "  --log FILE            log file, relative to the data folder (default\n"
    "                        zelvar-server.log; \"\" for none)\n"
    "  --max-upload BYTES    largest request body accepted (default 4194304);\n"
    "                        larger uploads are refused with 413\n"
    "  --threads N           threads that check and store uploads (default 16); a\n"
    "                        few threads of their own read and write every\n"
    "                        connection, so a slow client holds none\n"
    "  --timeout S           seconds a client has for its request headers, and the\n"
    "                        longest pause within a request (default 5)\n"
    "  --max-per-address N   open connections of one address (default 32); more\n"
    "                        are closed at once\n"
    "  --max-held BYTES      request body bytes held at once, counted as they\n"
    "                        arrive (default 268435456); one address may hold a\n"
    "                        quarter; uploads beyond it are answered 503\n"
    "  --host-name HOST      host[:port] the clients reach this server by, for the\n"
    "                        servers list (default ADDR:PORT)\n"
    "  --also-server HOST    a further zelvar-server for the servers list (repeatable)\n"
    "  --newest-version V    newest client version, sent back after every upload\n"
    "                        (default v4.45)\n"
    "  --news TEXT           news line sent back after every upload (default empty)\n"
    "  --share N             best results per lattice that the answer to an upload\n"
    "                        carries, signed as sent (default 8; 0 = none)\n"
    "  --share-pace S        seconds between uploads asked of a client that has new\n"
    "                        results while sharing (20 to 86400, default 60)\n"
    "  --help                this text\n"
    "\n"
    "Paths served: /zelvar/ (status page), /zelvar/servers.csv,\n"
    "/zelvar/lattices/list.php, /zelvar/lattices/NAME.txt,\n"
    "/zelvar/samplefiles/NAME_100.bin and .txt, POST /zelvar/uploadresults.php.\n"
    "Stop it with Ctrl-C or SIGTERM.\n";

// The whole text must be one decimal number within lo to hi, both ends included. strtoll stops at
// the first character it cannot use, so for "80x" end points at the x and the value is refused.
// errno is cleared first because strtoll sets it only on overflow and would otherwise leave an
// older error to be read. *out is written only on success.
bool number(const std::string& text, long long lo, long long hi, long long* out)
{
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Text for the clients: one line of plain text, no control characters (a terminal
// escape or a line break), that cannot end the signal block early.
bool plainline(const std::string& s)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter, such as 0xC3 0xA9, would
    // be negative there, compare below a space and be refused. Tabs and line breaks fall under the
    // same test.
    for (char c : s)
        if ((unsigned char)c < ' ' || c == 0x7f)
            return false;
    return s.find("</pre>") == std::string::npos;
}

// ---- logging ----

std::mutex loglock;
// Empty means that logline writes to stderr alone, which is also the state during start-up until
// runserver sets it.
std::string logpath;

// Called from the upload handlers and passed to the store and the HTTP server as their log
// function, so it must work from several threads at once. A failed write to the log file is
// ignored, so that logging never fails a request.
void logline(const std::string& text)
{
    time_t now = time(nullptr);
    struct tm t;
    // The stamp is UTC, with nothing in the line to say so. gmtime_r fills the caller's own
    // struct, where gmtime would share one buffer between the threads.
    gmtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    std::string line = std::string(stamp) + " " + text + "\n";
    // The line is put together before the lock is taken, and both writes happen under it, so lines
    // stay whole and come in the same order on stderr and in the file.
    std::lock_guard<std::mutex> hold(loglock);
    fputs(line.c_str(), stderr);
    if (!logpath.empty())
        platform_appendfile(logpath.c_str(), line.data(), line.size());
}

// ---- answers and routes ----

// Refused records written to the log per upload, and the answer's size past which
// no more of them are listed (clients read answers of up to 1 MiB).
constexpr size_t UPLOAD_REFUSALS_LOGGED = 20;
// 524288 bytes, half of what the clients read, which leaves room for the confirmation and share
// blocks that uploadanswer appends after the list of refusals.
constexpr size_t UPLOAD_ANSWER_MAX = 512 * 1024;

// One instance lives on the stack of runserver, and every request handler reads it through a plain
// pointer. It is filled before HttpServer_start and changed again only after HttpServer_stop,
// which is why the handlers use it without a lock.
struct ServerState {
    ServerOptions options;
    StorePtr store;
    std::string signal;   // the signal block of every upload response
};

ServerAnswer notfound()
{
    return {404, "Not found\n", "text/plain"};
}

std::string serverslist(const ServerOptions& o)
{
    // Without a configured name the list gives the listening address and port. runserver stores
    // the port really bound in the state's options, so a server started with port 0 does not list
    // itself as port 0.
    std::string host = o.hostname;
    if (host.empty())
        host = o.address + ":" + std::to_string(o.port);
    std::string text;
    // Host, FTP user, FTP password: uploads here go by HTTP, the FTP fields are
    // placeholders; "counts": the server answers every upload with its counts.
    // "share=S": its upload answers carry the campaign's best records, and it asks
    // for an upload every S seconds while the client has new results.
    std::string fields = ",none,none,counts";
    // With the default pace of 60 a line ends in ",none,none,counts,share=60"; with 0 records the
    // share field is left out altogether. The same fields go on every line, so the pace listed for
    // the other servers is this server's own.
    if (o.share.records > 0)
        fields += ",share=" + std::to_string(o.share.pace);
    for (const std::string& h : std::vector<std::string>{host})
        text += h + fields + "\n";
    for (const std::string& h : o.otherservers)
        text += h + fields + "\n";
    return text;
}

std::string genomecell(const std::string& genome)
{
    // Break the long genome text after every entry so that the page stays readable.
    std::string out;
    // The text is escaped first and the break tags are added afterwards; the other way round the
    // tags themselves would be escaped and shown as text. The ';' that ends an entity gets a break
    // too, which changes nothing visible.
    for (char c : htmlescape(genome)) {
        out += c;
        if (c == ';')
            out += "<wbr>";
    }
    return out;
}

// ---- server helpers ----

// The GET routes.
ServerAnswer getanswer(ServerState* st, const HttpRequest& req)
{
    const std::string& path = req.path;
    const std::string latticedir = "/zelvar/lattices/", sampledir = "/zelvar/samplefiles/";
    // Takes NAME out of a path made of folder, NAME and tail. For
    // "/zelvar/samplefiles/abc_100.bin" the folder has 20 characters and the tail 8, which leaves
    // the 3 of "abc".
    auto under = [&](const std::string& folder, const std::string& tail, std::string* name) {
        // The length is tested first: it refuses an empty name and keeps the subtraction in the
        // tail comparison from wrapping below zero on a short path.
        if (path.size() <= folder.size() + tail.size() || path.compare(0, folder.size(), folder) != 0
            || path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
            return false;
        *name = path.substr(folder.size(), path.size() - folder.size() - tail.size());
        // A name with a slash is refused, so only files directly in the folder have a path here.
        // *name has been overwritten by then, so it may be used only when the result is true.
        return name->find('/') == std::string::npos;
    };
    std::string name;
    if (path == "/zelvar/servers.csv")
        return {200, serverslist(st->options), "text/plain"};
    if (path == "/zelvar/lattices/list.php") {
        std::string text;
        for (const std::string& l : serverlattices())
            text += l + "\n";
        return {200, text, "text/plain"};
    }
    if (under(latticedir, ".txt", &name))
        return latticeanswer(name);
    for (const char* ext : {"bin", "txt"})
        if (under(sampledir, std::string("_100.") + ext, &name)) {
            ServerAnswer a = sampleanswer(st->store.get(), name, ext);
            // sharetag takes the finished answer together with the ifnonematch value of the
            // request, so it has to run after sampleanswer has filled the body. An answer of 404
            // or 500 passes through it as well.
            sharetag(&a, req.ifnonematch, st->options.share);
            return a;
        }
    if (path == "/zelvar/" || path == "/zelvar")
        return {200, statuspage(st->store.get(), st->options.newestversion), "text/html; charset=utf-8"};
    return notfound();
}

// The upload route: the form fields of the request, then uploadanswer.
ServerAnswer postanswer(ServerState* st, const HttpRequest& req)
{
    // The sharing options are always passed from here; uploadanswer also accepts null and then
    // leaves the share block out.
    return uploadanswer(st->store.get(), st->signal, req.filename, req.folder, req.data, req.remote,
                        &st->options.share);
}

// A listening TCP socket on address:port (port 0: any free one, *port receives it); -1 with *error.
int listensocket(const std::string& address, int* port, std::string* error)
{
    addrinfo hints{};
    // Either address family is accepted, so an IPv6 address or a host name works as well as an
    // IPv4 address. Only the first address found is tried.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(address.c_str(), std::to_string(*port).c_str(), &hints, &found);
    if (rc != 0) {
        *error = gai_strerror(rc);
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // SO_REUSEADDR must be set before bind to have an effect: it lets a restarted server take its
    // port again while connections of the previous run are still in TIME_WAIT.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
        || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
        *error = strerror(errno);
        // The error text has been taken from errno already, since close may change errno. Both
        // exits below free the address list, which bind still needed.
        if (fd >= 0)
            close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // Asks the system which port was bound, the only way to learn it after a request for port 0.
    // Ports are kept in network byte order, hence ntohs. Should the call fail, *port keeps the
    // requested number.
    if (getsockname(fd, (sockaddr*)&ss, &len) == 0)
        *port = ntohs(ss.ss_family == AF_INET6 ? ((sockaddr_in6*)&ss)->sin6_port : ((sockaddr_in*)&ss)->sin_port);
    return fd;
}

} // namespace

// Works for element text and for attribute values in either kind of quote. Each input character is
// looked at once, so the '&' of an entity just written is not escaped again; calling it twice on
// the same text would do that.
std::string htmlescape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// ---- pages ----

std::string statuspage(Store* store, const std::string& newestversion)
{
    std::vector<LatticeSummary> lattices;
    std::vector<UserSummary> users;
    int64_t total;
    // These are three separate calls with no lock or transaction around them, so an upload stored
    // in between can make the total differ slightly from the sums of the tables.
    lattices = Store_lattices(store);
    users = Store_users(store);
    total = Store_count(store);
    // Lattices of the folder that have no results yet are listed too.
    for (const std::string& name : serverlattices()) {
        // Compared without regard to case, because the store gives lattice names in lower case
        // while the folder keeps its own spelling: "Abc" in the folder and "abc" in the store are
        // one lattice and get one row.
        bool seen = false;
        for (const LatticeSummary& l : lattices)
            seen = seen || strcasecmp(l.lattice.c_str(), name.c_str()) == 0;
        if (!seen)
            lattices.push_back({name, 0, 0, "", ""});
    }
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Zelvar project server</title>\n"
                    "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
                    "td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}"
                    "td.g{font-family:monospace;max-width:60em}</style></head><body>\n"
                    "<h1>Zelvar project server</h1>\n";
    h += "<p>" + std::to_string(total) + " verified results. Newest client version: "
        + htmlescape(newestversion) + ".</p>\n";
    // Per lattice and state, the results up for confirmation.
    std::map<std::pair<std::string, int>, int64_t> states;
    // Pairs without results are simply missing from this map. The table below reads it with [],
    // which adds a zero for a missing pair, so a lattice with nothing awaiting or refuted shows 0.
    for (const ConfirmCount& c : store->confirmcounts())
        states[{c.lattice, c.state}] = c.count;
    h += "<h2>Lattices</h2>\n<table><tr><th>Lattice</th><th>Results</th><th>Best score</th><th>Best genome</th>"
         "<th>Best confirmed</th><th>Its genome</th><th>Awaiting confirmation</th><th>Refuted</th></tr>\n";
    for (const LatticeSummary& l : lattices) {
        // The buffers start as empty strings and stay so when there is no result, which leaves the
        // cell blank instead of showing a score of 0. snprintf cuts a very long number to fit.
        char best[64] = "", confirmed[64] = "";
        // The best served: a refuted result is never shown as the lattice's best.
        ResultList served = l.count > 0 ? confirmsample(store, l.lattice, 1) : ResultList();
        if (!served.empty())
            snprintf(best, sizeof best, "%.6f", served[0].score);
        const std::string& key = l.lattice; // lower case but for lattices with no results
        // Asks for the one top confirmed result. It can differ from the best served, which may
        // still be awaiting its confirmation, so the row shows both with their genomes.
        ConfirmQuery q;
        q.lattice = key;
        q.state = CONFIRM_CONFIRMED;
        q.n = 1;
        std::vector<ConfirmRow> top = store->confirmlist(q);
        if (!top.empty())
            snprintf(confirmed, sizeof confirmed, "%.6f", top[0].result.score);
        // Used for display only. The queries and the counts above keep the store's spelling as
        // their key, and a lattice whose file has gone from the folder is shown under that
        // spelling.
        std::string name = serverlattice(l.lattice); // the folder's spelling when it still has the lattice
        h += "<tr><td>" + htmlescape(name.empty() ? l.lattice : name) + "</td><td>" + std::to_string(l.count) + "</td><td>" + best
            + "</td><td class=\"g\">" + genomecell(served.empty() ? "" : served[0].genome) + "</td><td>" + confirmed + "</td><td class=\"g\">"
            + genomecell(top.empty() ? "" : top[0].result.genome) + "</td><td>"
            + std::to_string(states[{key, CONFIRM_AWAITING}]) + "</td><td>" + std::to_string(states[{key, CONFIRM_REFUTED}])
            + "</td></tr>\n";
    }
    h += "</table>\n<h2>Refuted results</h2>\n<p>Results whose rerun by another volunteer did not agree; they are "
         "never served.</p>\n<table><tr><th>Lattice</th><th>Score</th><th>Sender</th><th>Refuted by</th><th>Genome</th>"
         "</tr>\n";
    // No lattice is set in this query, so each row prints its own lattice. At most 100 rows are
    // asked for, which keeps the page bounded however many results are refuted.
    ConfirmQuery refuted;
    refuted.state = CONFIRM_REFUTED;
    refuted.n = 100;
    for (const ConfirmRow& r : store->confirmlist(refuted)) {
        char score[64];
        snprintf(score, sizeof score, "%.6f", r.result.score);
        h += "<tr><td>" + htmlescape(r.lattice) + "</td><td>" + score + "</td><td>" + htmlescape(r.sender) + "</td><td>"
            + htmlescape(r.confirmer) + "</td><td class=\"g\">" + genomecell(r.result.genome) + "</td></tr>\n";
    }
    h += "</table>\n<h2>Volunteers</h2>\n<table><tr><th>User</th><th>Results</th></tr>\n";
    for (const UserSummary& u : users)
        h += "<tr><td>" + htmlescape(u.user) + "</td><td>" + std::to_string(u.count) + "</td></tr>\n";
    h += "</table>\n</body></html>\n";
    return h;
}

ServerAnswer sampleanswer(Store* store, const std::string& name, const std::string& ext)
{
    ServerAnswer a;
    // serverlattice turns the requested name into the folder's spelling and gives an empty string
    // for a lattice the folder does not have, which is answered 404 before the store is asked.
    std::string lattice = serverlattice(name);
    if (lattice.empty())
        return notfound();
    ResultList best = confirmsample(store, lattice, 100);
    // The text form is the genome and then the result's text, each ended by CR LF. It returns with
    // the default type of ServerAnswer; only the binary form sets one.
    if (ext == "txt") {
        for (const Result& r : best)
            a.body += r.genome + "\r\n" + r.text + "\r\n";
        return a;
    }
    // The binary format cannot hold every list of results. A failure is answered 500, so that a
    // client does not take a partly written body for a sample file.
    if (!Results_binarydata(best, &a.body)) {
        logline("sample file " + lattice + ": the results do not fit the binary format");
        return {500, "The sample file cannot be written in the binary format\n", "text/plain"};
    }
    a.type = "application/octet-stream";
    return a;
}

ServerAnswer latticeanswer(const std::string& name)
{
    std::string lattice = serverlattice(name);
    ServerAnswer a;
    // The path is built from the spelling that serverlattice returned and not from the request. It
    // is relative, so it relies on runserver having entered the data folder. A file that
    // disappeared or cannot be read gives the same 404 as an unknown lattice.
    if (lattice.empty() || !platform_readwhole(("lattices/" + lattice + ".txt").c_str(), a.body))
        return notfound();
    return a;
}

// ---- upload ----

ServerAnswer uploadanswer(Store* store, const std::string& signal, const std::string& filename,
                          const std::string& folder, const std::string& content, const std::string& remote,
                          const ShareOptions* share)
{
    // The order of the steps below matters: the records are checked, then stored, and only then
    // are confirmations and shared records worked out. The user comes from the upload's file name,
    // and the one time taken here is used for both the upload log and the confirmations.
    UploadInfo info;
    info.user = uploaduser(filename);
    info.folder = uploadfolder(folder);
    info.time = (int64_t)time(nullptr);
    UploadCheck check = checkupload(content);
    if (check.unreadable) {
        // Refused, so that the client keeps its records rather than count them as sent.
        logline("upload from " + info.user + " (" + remote + "): binary results file with an invalid header");
        return {400, "The binary results file has an invalid header\n", "text/plain"};
    }
    int rejected = (int)check.refused.size();
    info.rejected = rejected;
    int added = 0;
    std::string error;
    // Called even when no record was accepted, so that an upload of nothing but refused records
    // still reaches the store with its rejected count. added receives how many of the accepted
    // records were new.
    bool stored = Store_add(store, check.accepted, info, &added, &error);
    int accepted = (int)check.accepted.size();
    std::string what = "upload from " + info.user + " (" + info.folder + ", " + std::to_string(content.size())
        + " bytes " + (check.binary ? "binary" : "text") + ", " + remote + "): ";
    // Answered 503 and not 200 with zero counts, so that the client does not take its results as
    // delivered. Nothing that follows runs, as confirmations and sharing build on stored results.
    if (!stored) {
        logline(what + "NOT STORED: " + error);
        return {503, "The results could not be stored; please send them again later.\n", "text/plain"};
    }
    logline(what + std::to_string(accepted) + " accepted (" + std::to_string(added) + " new), "
            + std::to_string(rejected) + " rejected");
    // With 50 refused records the summary line above says 50 and only the first 20 follow in
    // detail, so one bad upload cannot flood the log.
    for (size_t i = 0; i < check.refused.size() && i < UPLOAD_REFUSALS_LOGGED; i++)
        logline("  rejected: " + std::string(check.refused[i].reason) + ": " + check.refused[i].record);
    // The counts and, one line each, the refused records by their position in the file.
    std::string counts = std::to_string(accepted) + " results accepted, " + std::to_string(rejected) + " rejected";
    std::string body = "<html><body>\n" + signal + "\n<pre id='counts'>" + counts + "</pre>\n";
    if (rejected > 0) {
        body += "<pre id='rejected'>";
        for (const RefusedRecord& r : check.refused) {
            // The size is tested before each line is added, so the list may pass the limit by one
            // line. The closing tag is written after the loop in either case.
            if (body.size() > UPLOAD_ANSWER_MAX)
                break; // the counts still tell how many
            body += std::to_string(r.position) + "\t" + r.reason + "\n";
        }
        body += "</pre>\n";
    }
    // Accepted but not new means already stored: 10 accepted with 7 new gives 3 here. The block is
    // left out when every accepted record was new.
    if (accepted > added)
        body += "<pre id='known'>" + std::to_string(accepted - added) + "</pre>\n";
    // Confirmations: the sender's results confirmed and refuted so far, and results of
    // other senders for the sender to rerun: the genome with the metadata of its runs,
    // then its lattice; not the score, which the rerun is to find by itself.
    ConfirmOutcome outcome;
    // A failure here is only logged and the answer stays 200, because the results themselves are
    // stored by now; an error status would make the client send them again. The blocks below then
    // use what outcome holds at that point.
    if (!confirmupload(store, check.accepted, info.user, info.time, 100, &outcome, &error))
        logline(what + "confirmations not stored: " + error);
    for (const std::string& g : outcome.refuted)
        logline("  refuted by " + info.user + ": " + g);
    body += "<pre id='confirmed'>" + std::to_string(outcome.senderconfirmed) + "</pre>\n<pre id='refuted'>"
        + std::to_string(outcome.senderrefuted) + "</pre>\n";
    if (!outcome.work.empty()) {
        body += "<pre id='confirm'>";
        // Two lines per task, the genome with its metadata and then the lattice. Escaping keeps a
        // '<' in the text from ending the block early, so the reader has to undo it.
        for (const ConfirmRow& r : outcome.work)
            body += htmlescape(r.result.genome + r.meta) + "\n" + htmlescape(r.lattice) + "\n";
        body += "</pre>\n";
    }
    if (share) {
        // Holds one entry per accepted record, so a lattice occurs as often as the upload has
        // records for it.
        std::vector<std::string> lattices;
        for (const StoredRecord& r : check.accepted)
            lattices.push_back(r.lattice);
        // The genomes just given out for a rerun, passed on so that shareblock knows them: this
        // answer has left out their scores on purpose.
        std::vector<std::string> handedout;
        for (const ConfirmRow& r : outcome.work)
            handedout.push_back(r.result.genome);
        body += shareblock(store, lattices, *share, handedout);
    }
    // The same numbers once more as a sentence for a person to read. 10 accepted with 7 new and 2
    // refused begins "10 results accepted (3 already known), 2 rejected".
    std::string status = std::to_string(accepted) + " results accepted";
    if (accepted > added)
        status += " (" + std::to_string(accepted - added) + " already known)";
    status += ", " + std::to_string(rejected) + " rejected";
    status += " (of yours " + std::to_string(outcome.senderconfirmed) + " confirmed by other volunteers' reruns, "
        + std::to_string(outcome.senderrefuted) + " refuted)";
    return {200, body + "<p>" + status + "</p>\n</body></html>\n", "text/html"};
}

// ---- options ----

int serveroptions(int argc, char** argv, ServerOptions* o)
{
    // Returns 0 after the help, 1 after an error already printed to stderr, and -1 when the server
    // is to start. Arguments are taken in order: a repeated option replaces the earlier value,
    // except --also-server, which collects them.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i], value;
        if (a == "--help" || a == "-h") {
            fputs(HELP, stdout);
            return 0;
        }
        // Both "--port 8081" and "--port=8081" work. The split is at the first '=', so a database
        // URL with "?a=b" at its end keeps its own '='. "--log=" gives an empty value, which turns
        // the log file off.
        size_t eq = a.find('=');
        bool inline_value = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        static const char* const valued[] = {"--data", "--address", "--port", "--database", "--log",
                                             "--max-upload", "--threads", "--host-name", "--also-server",
                                             "--newest-version", "--news", "--timeout", "--max-per-address", "--max-held",
                                             "--share", "--share-pace"};
        bool known = false;
        for (const char* v : valued)
            known = known || a == v;
        if (!known) {
            fprintf(stderr, "zelvar-server: unknown option '%s' (see --help)\n", argv[i]);
            return 1;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                fprintf(stderr, "zelvar-server: option %s needs a value (see --help)\n", a.c_str());
                return 1;
            }
            value = argv[++i];
        }
        // In the numeric branches the range test is part of the condition, so a bad number matches
        // no branch and ends in the last else: "--port 70000" is reported as a bad value. A new
        // option has to be added both to the list above and to this chain.
        long long n = 0;
        if (a == "--data")
            o->datafolder = value;
        else if (a == "--address")
            o->address = value;
        else if (a == "--database")
            o->database = value;
        else if (a == "--log")
            o->logfile = value;
        else if (a == "--host-name")
            o->hostname = value;
        else if (a == "--also-server")
            o->otherservers.push_back(value);
        else if (a == "--newest-version")
            o->newestversion = value;
        else if (a == "--news")
            o->news = value;
        else if (a == "--port" && number(value, 0, 65535, &n))
            o->port = (int)n;
        else if (a == "--max-upload" && number(value, 1, (long long)1 << 40, &n))
            o->maxupload = (size_t)n;
        else if (a == "--threads" && number(value, 1, 1024, &n))
            o->threads = (int)n;
        else if (a == "--timeout" && number(value, 1, 600, &n))
            o->timeout = (int)n;
        else if (a == "--max-per-address" && number(value, 1, 100000, &n))
            o->peraddress = (int)n;
        else if (a == "--max-held" && number(value, 4096, (long long)1 << 40, &n))
            o->maxheld = (size_t)n;
        else if (a == "--share" && number(value, 0, SHARE_RECORDS_MAX, &n))
            o->share.records = (int)n;
        else if (a == "--share-pace" && number(value, SHARE_PACE_MIN, SHARE_PACE_MAX, &n))
            o->share.pace = (int)n;
        else {
            fprintf(stderr, "zelvar-server: bad value '%s' for %s (see --help)\n", value.c_str(), a.c_str());
            return 1;
        }
    }
    // Tested after the loop, so that defaults and given values pass the same rule. Both texts go
    // unescaped into the signal block, where a line break separates the version from the news; one
    // inside the version would shift the news.
    for (const std::string* s : {&o->newestversion, &o->news})
        if (!plainline(*s)) {
            fprintf(stderr, "zelvar-server: the newest version and the news must be single lines of plain text "
                            "(no control characters) without \"</pre>\"\n");
            return 1;
        }
    // The client keeps at most 100 and 1000 characters, and reads at most 5000 bytes of answer.
    if (o->newestversion.size() > 100 || o->news.size() > 1000) {
        fprintf(stderr, "zelvar-server: the newest version may have at most 100 characters, the news at most 1000\n");
        return 1;
    }
    // A comma separates the fields of the servers list, so one in a name would shift every field
    // after it. An empty own name is allowed here, as serverslist then uses address and port; the
    // further servers have no such fallback and must not be empty.
    for (const std::string* s : {&o->hostname})
        if (s->find(',') != std::string::npos || !plainline(*s)) {
            fprintf(stderr, "zelvar-server: a host name cannot hold ',' or a control character\n");
            return 1;
        }
    for (const std::string& s : o->otherservers)
        if (s.empty() || s.find(',') != std::string::npos || !plainline(s)) {
            fprintf(stderr, "zelvar-server: a host name cannot be empty or hold ',' or a control character\n");
            return 1;
        }
    return -1;
}

// ---- start and run ----

int runserver(const ServerOptions& options)
{
    // SIGINT and SIGTERM are taken by this thread alone, which stops the server:
    // they are blocked before any thread starts (the database's included), so that
    // every thread inherits the blocked mask.
    sigset_t stopsignals;
    sigemptyset(&stopsignals);
    sigaddset(&stopsignals, SIGINT);
    sigaddset(&stopsignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopsignals, nullptr);
    // Writing to a connection that the client has closed then fails with an error on that write;
    // by default the signal would end the whole server.
    signal(SIGPIPE, SIG_IGN);

    displaymode = 2; // the client code shows nothing and never prompts here
    // Done before anything else touches a file: the lattice folder, a SQLite database and the log
    // are all named relative to the data folder.
    if (chdir(options.datafolder.c_str()) != 0) {
        fprintf(stderr, "zelvar-server: cannot enter the data folder '%s': %s\n", options.datafolder.c_str(),
                strerror(errno));
        return 1;
    }
    if (!platform_isfolder("lattices")) {
        fprintf(stderr,
                "zelvar-server: the lattice folder '%s/lattices' does not exist; put the campaign's "
                "lattice files (NAME.txt) there\n",
                options.datafolder.c_str());
        return 1;
    }
    ServerState st;
    st.options = options;
    std::string error;
    StoreSettings storesettings;
    storesettings.warn = logline; // a campaign's servers whose lattices come to differ
    st.store = Store_open(options.database.c_str(), &error, storesettings);
    if (!st.store) {
        fprintf(stderr, "zelvar-server: cannot open the database '%s' for writing: %s\n",
                Store_name(options.database).c_str(), error.c_str());
        return 1;
    }
    // Compares this server's lattice digests with those of the other servers on the database
    // before a port is opened, so a server with different lattice files never takes an upload. The
    // watch started next gets the function itself and not its result, so the digests can be
    // computed anew.
    if (!Store_samelattices(st.store.get(), serverlatticeprints(), &error)) {
        fprintf(stderr, "zelvar-server: %s; every server of a campaign needs the same lattice files\n", error.c_str());
        return 1;
    }
    Store_watchlattices(st.store.get(), serverlatticeprints);
    logpath = options.logfile;
    // Appending nothing tests whether the file can be written, so a wrong path stops the start
    // instead of silently losing every later line.
    if (!logpath.empty() && !platform_appendfile(logpath.c_str(), "", 0)) {
        fprintf(stderr, "zelvar-server: cannot write the log file '%s'\n", logpath.c_str());
        return 1;
    }
    // Built once, as neither text changes while the server runs. The version is the first line and
    // the news the second, which is empty by default.
    st.signal = "<pre id='signal'>" + options.newestversion + "\n" + options.news + "</pre>";

    int port = options.port;
    std::string neterror;
    int listenfd = listensocket(options.address, &port, &neterror);
    if (listenfd < 0) {
        fprintf(stderr, "zelvar-server: cannot listen on %s:%d: %s\n", options.address.c_str(), options.port,
                neterror.c_str());
        return 1;
    }
    // Has to happen before the HTTP server starts, since serverslist reads the port from this copy
    // while requests are being answered.
    st.options.port = port;
    HttpOptions ho;
    ho.workers = options.threads;
    ho.maxbody = options.maxupload;
    ho.headerseconds = options.timeout;
    ho.peraddress = options.peraddress;
    ho.held = options.maxheld;
    // One address may hold a quarter of the total: 67108864 bytes with the default of 268435456. A
    // single sender therefore cannot use up the whole allowance.
    ho.heldperaddress = options.maxheld / 4;
    ho.log = logline;
    // The handlers capture this pointer, so st must outlive the HTTP server. It does, being
    // declared earlier in the same function, and the server is also stopped and released
    // explicitly below.
    ServerState* s = &st;
    auto http = HttpServer_start(
        listenfd, ho, [s](const HttpRequest& r) { return getanswer(s, r); },
        [s](const HttpRequest& r) { return postanswer(s, r); }, "/zelvar/uploadresults.php", &neterror);
    if (!http) {
        fprintf(stderr, "zelvar-server: cannot serve on %s:%d: %s\n", options.address.c_str(), port,
                neterror.c_str());
        return 1;
    }
    logline("listening on http://" + options.address + ":" + std::to_string(port) + "/zelvar/ (database "
            + Store_name(options.database) + ", " + std::to_string(Store_count(st.store.get())) + " results)");
    printf("zelvar-server: listening on http://%s:%d/zelvar/\n", options.address.c_str(), port);
    // Output to a pipe or a file is buffered in blocks, so without the flush a script waiting for
    // this line to learn the port would wait until the server ends.
    fflush(stdout);

    int sig = 0;
    // The main thread sleeps here for as long as the server runs. sigwait requires its signals to
    // be blocked, which was done at the top of this function; otherwise their default action would
    // end the process without the orderly stop below.
    sigwait(&stopsignals, &sig);
    logline(std::string("stopping (") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + "): answering the requests under way");
    // The answers under way are finished (a client that does not read its answer
    // holds the stop for at most the idle limit), then the store closes.
    HttpServer_stop(http.get(), options.timeout + 5);
    http.reset();
    st.store.reset();
    logline("stopped");
    return 0;
}
