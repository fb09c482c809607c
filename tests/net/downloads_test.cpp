// Downloads with age check and time limit, the servers list, the lattice and
// sample-file refresh, the signal text and the small pieces of an upload.
#include "net/downloads.h"

#include "core/files.h"
#include "core/messages.h"
#include "net/http.h"
#include "net/project.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

namespace {

// Serves a fixed reply per path ("/zelvar/..."); every other path gets a 404.
struct Routes {
    // Maps a path to a complete raw HTTP reply. The handler looks a path up anew for each request,
    // so a test may add or clear routes between downloads. It stands before server because members
    // are built in order: the map exists before a handler can run and outlives the server.
    std::map<std::string, std::string> replies;
    LoopServer server;
    Routes()
        : server([this](int fd, const std::string& request) {
              std::string line = request.substr(0, request.find("\r\n"));
              size_t start = line.find(' ') + 1, end = line.rfind(' ');
              std::string url = line.substr(start, end - start);
              size_t path = url.find('/', 7);
              auto it = replies.find(path == std::string::npos ? "" : url.substr(path));
              server.send(fd, it != replies.end() ? it->second : LoopServer::reply("404 Not Found", "no"));
          })
    {
    }
    void ok(const std::string& path, const std::string& body) { replies[path] = LoopServer::reply("200 OK", body); }
    // Extracts the path of each recorded request the same way as the handler does, in the order
    // the server lists them. It needs a slash after the host, since substr throws when find
    // returns npos.
    std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (const std::string& r : server.requests()) {
            std::string line = r.substr(0, r.find("\r\n"));
            size_t start = line.find(' ') + 1, end = line.rfind(' ');
            std::string url = line.substr(start, end - start);
            out.push_back(url.substr(url.find('/', 7)));
        }
        return out;
    }
};

// Fixture shared by the tests below: each test gets its own scratch folder and its own server with
// an empty route table, so files, routes and connection counts start afresh.
class Downloads : public testing::Test {
protected:
    void SetUp() override
    {
        proxyset(nullptr, 0);
        // Code that builds its address from projectwebhost, such as the lattice update, now
        // reaches routes. The port differs between servers, so this has to be set for each test.
        projectwebhost = "127.0.0.1:" + std::to_string(routes.server.port());
    }
    // projectwebhost is a global that outlives the fixture; without the reset it would go on
    // naming the port of a server that is gone.
    void TearDown() override { projectwebhost = PROJECT_WEB_HOST; }
    std::string url(const std::string& path) { return routes.server.base() + path; }
    // The result of platform_readwhole is not checked here, so tests that must tell a missing file
    // from an empty one ask platform_isfile instead.
    static std::string read(const char* path)
    {
        std::string s;
        platform_readwhole(path, s);
        return s;
    }
    static void write(const char* path, const std::string& s) { platform_replacefile(path, s.data(), s.size()); }
    // Moves both the access and the modification time back from now, in whole seconds: 30 hours
    // becomes 108000 s. This lets a test make a file stale without waiting.
    static void age(const char* path, double hours)
    {
        timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec -= (time_t)(hours * 3600);
        tv[1] = tv[0];
        utimes(path, tv);
    }
    // Declared before routes, so the folder is created first and is removed only after the server
    // has been destroyed.
    ScratchFolder dir;
    Routes routes;
};

TEST_F(Downloads, AgeDecidesAndMessagesTell)
{
    routes.ok("/f", "fresh");
    MessageLog log;
    EXPECT_TRUE(downloadifold("f.txt", 24, url("/f").c_str(), nullptr));
    EXPECT_TRUE(log.has("f.txt not present, attempting download..."));
    EXPECT_EQ(read("f.txt"), "fresh");

    // The rewrite gives the file a new time stamp and a text the server does not serve, so "kept"
    // surviving proves that nothing overwrote it.
    write("f.txt", "kept");
    EXPECT_FALSE(downloadifold("f.txt", 24, url("/f").c_str(), nullptr)); // young enough
    EXPECT_EQ(read("f.txt"), "kept");
    // The count is still that of the first download: a file that is young enough is settled
    // without contacting the server.
    EXPECT_EQ(routes.server.connections(), 1);

    age("f.txt", 30);
    EXPECT_TRUE(downloadifold("f.txt", 24, url("/f").c_str(), nullptr));
    EXPECT_TRUE(log.has("f.txt older than 24 hours, attempting download..."));
    EXPECT_EQ(read("f.txt"), "fresh");

    // With a limit of -1 even a file written a moment ago is due. The fifth argument redirects the
    // result: the download lands in g.txt, while f.txt, which the message names, stays as it was.
    write("f.txt", "again");
    EXPECT_TRUE(downloadifold("f.txt", -1, url("/f").c_str(), "g.txt"));
    EXPECT_TRUE(log.has("Attempting to download f.txt..."));
    EXPECT_EQ(read("g.txt"), "fresh");
    EXPECT_EQ(read("f.txt"), "again");

    // The path has no route, so the server answers 404. That counts as a failed download, and its
    // reply body "no" must not end up as h.txt.
    EXPECT_FALSE(downloadifold("h.txt", 24, url("/missing").c_str(), nullptr));
    EXPECT_TRUE(log.has("Download from " + url("/missing") + " failed, will try later."));
    EXPECT_FALSE(platform_isfile("h.txt"));
}

TEST_F(Downloads, HangingDownloadEndsAtTheLimit)
{
    // The reply has no length and then trickles one byte every 100 ms, 200 at most. Data keeps
    // arriving, so a limit on silence would not trigger; only a limit on the total time ends this.
    // The loop also stops when a send fails, so the handler does not go on once the client has
    // left.
    LoopServer slow([&](int fd, const std::string&) {
        slow.send(fd, "HTTP/1.1 200 OK\r\n\r\n");
        for (int i = 0; i < 200 && !slow.stopping() && slow.send(fd, "x"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    MessageLog log;
    double t0 = platform_seconds();
    EXPECT_FALSE(downloadifold("slow.txt", 24, (slow.base() + "/x").c_str(), nullptr, 6));
    double took = platform_seconds() - t0;
    // Slightly under the 6 s limit, to allow for rounding between the two clocks' readings.
    EXPECT_GE(took, 5.9);
    EXPECT_LT(took, 18); // generous: the machine may be busy; the trickle would last 20 s
    EXPECT_TRUE(log.has("Timeout in 1 seconds"));
    EXPECT_TRUE(log.has("Terminating download."));
    EXPECT_TRUE(log.hasprefix("Download from "));
    EXPECT_FALSE(platform_isfile("slow.txt"));
}

TEST_F(Downloads, PickServerTakesAUsableLine)
{
    UploadServer s;
    EXPECT_FALSE(pickserver(&s)); // no file
    // One line has a single field and the other has two; a usable line needs host, user and
    // password, so the file as a whole offers no server.
    write("servers.csv", "bad line\r\nonly,two\r\n");
    EXPECT_FALSE(pickserver(&s));
    // The single good line sits between unusable ones and ends in blanks and a carriage return,
    // which must not become part of the password. Repeating the pick shows that the bad lines are
    // not chosen on some draws.
    write("servers.csv", "bad\r\nup.example.org,user,secret  \r\nother,two\r\n\r\n");
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(pickserver(&s));
        EXPECT_EQ(s.host, "up.example.org");
        EXPECT_EQ(s.user, "user");
        EXPECT_EQ(s.password, "secret");
    }
    // A fourth field does not spoil a line, so both servers are candidates. With an even choice,
    // 200 draws would miss one of them with a chance of only 2 in 2^200.
    write("servers.csv", "a,u,p\nb,u,p,extra\n");
    bool seen[2] = {false, false};
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(pickserver(&s));
        // The comparison serves as the index: host "b" marks element 1, any other host element 0.
        seen[s.host == "b"] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(Downloads, SafeFileNames)
{
    // Spaces and single inner dots are allowed. The second list refuses path separators, a leading
    // dot, two dots in a row, control characters and the empty name, and also severity markers,
    // which would otherwise be carried into messages that quote the name.
    for (const char* ok : {"solenoid", "Pion Channel 2", "a.b", "x-y_z"})
        EXPECT_TRUE(safefilename(ok)) << ok;
    for (const char* bad : {"", "../x", "..", "a/b", "a\\b", ".hidden", "a..b", "tab\there", "nl\n", "\x7f", "x[FATAL]", "[WARNING]y"})
        EXPECT_FALSE(safefilename(bad)) << bad;
}

TEST_F(Downloads, LatticeUpdateKeepsDeletesAndDownloads)
{
    platform_makefolder("lattices");
    // Four fates in one folder: Alpha matches the listed "alpha" regardless of case and stays,
    // beta is not listed and goes, while the underscore name and the file that is not .txt are
    // left alone although the list names neither.
    write("lattices/Alpha.txt", "alpha");
    write("lattices/beta.txt", "beta");
    write("lattices/_private.txt", "private");
    write("lattices/notes.dat", "notes");
    // Besides the known and the new lattice, the list holds names with path parts in both slash
    // styles, a hidden name, an empty line and a repeat of Gamma in other letters.
    routes.ok("/zelvar/lattices/list.php", "alpha\r\nGamma\r\n../x\r\n..\\y\r\n.hidden\r\n\r\ngamma\r\n");
    routes.ok("/zelvar/lattices/Gamma.txt", "gamma lattice");
    // This route makes the unsafe name downloadable, so the checks below cannot pass merely
    // because the server answered 404.
    routes.ok("/zelvar/lattices/../x.txt", "escaped");
    // Static, so that the lambda can count without capturing anything.
    static int drops = 0;
    latticelistdrop = [] { drops++; };
    MessageLog log;
    latticeupdate(24);
    latticelistdrop = nullptr;
    // The hook runs once for the whole update, though this one both deletes a lattice and adds
    // one.
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(read("lattices/Alpha.txt"), "alpha");
    EXPECT_FALSE(platform_isfile("lattices/beta.txt"));
    EXPECT_EQ(read("lattices/Gamma.txt"), "gamma lattice");
    EXPECT_TRUE(platform_isfile("lattices/_private.txt"));
    EXPECT_TRUE(platform_isfile("lattices/notes.dat"));
    EXPECT_TRUE(log.has("[WARNING] Lattice name '../x' in latticelist.txt is not a plain file name, skipped"));
    EXPECT_TRUE(log.has("[WARNING] Lattice name '.hidden' in latticelist.txt is not a plain file name, skipped"));
    // Nothing outside the lattice folder, and no request for the unsafe names.
    EXPECT_FALSE(std::filesystem::exists("x.txt"));
    EXPECT_FALSE(std::filesystem::exists("../x.txt"));
    for (const std::string& p : routes.paths())
        EXPECT_EQ(p.find(".."), std::string::npos) << p;
    // "Gamma" and "gamma" mean the same lattice, so the second entry must not cause another
    // request. The request keeps the spelling of the first.
    int gammas = 0;
    for (const std::string& p : routes.paths())
        gammas += p == "/zelvar/lattices/Gamma.txt";
    EXPECT_EQ(gammas, 1);

    // Fresh list: nothing is due.
    int before = routes.server.connections();
    latticeupdate(24);
    EXPECT_EQ(routes.server.connections(), before);
}

TEST_F(Downloads, LatticeListNamingNoLocalLatticeDeletesNothing)
{
    platform_makefolder("lattices");
    write("lattices/one.txt", "1");
    write("lattices/two.txt", "2");
    // Taken literally, this page is a list that names neither local lattice, and deleting whatever
    // is not listed would empty the folder.
    routes.ok("/zelvar/lattices/list.php", "<html><body>Server trouble</body></html>\n");
    latticeupdate(-1);
    EXPECT_TRUE(platform_isfile("lattices/one.txt"));
    EXPECT_TRUE(platform_isfile("lattices/two.txt"));

    // A failed list download changes nothing either.
    routes.replies.clear();
    // Without the saved copy there is no earlier list to fall back on, and with the routes cleared
    // the new request gets a 404.
    std::filesystem::remove("latticelist.txt");
    latticeupdate(-1);
    EXPECT_TRUE(platform_isfile("lattices/one.txt"));
    EXPECT_TRUE(platform_isfile("lattices/two.txt"));
}

// A captive portal or error page answering for a lattice never becomes one: the
// page is set aside under a name the message gives, and the good lattice of the
// same list arrives; a web page in place of the list itself is refused whole.
TEST_F(Downloads, WebPagesNeverBecomeLatticesOrLists)
{
    platform_makefolder("lattices");
    write("lattices/old.txt", "old lattice");
    routes.ok("/zelvar/lattices/list.php", "old\r\nportal\r\ngood\r\n");
    // The line break and blanks before the doctype check that a page is recognised even when
    // markup is not its very first byte.
    routes.ok("/zelvar/lattices/portal.txt", "\r\n  <!DOCTYPE html><html><body>Sign in to the network</body></html>");
    routes.ok("/zelvar/lattices/good.txt", "good lattice text\n");
    MessageLog log;
    // The web-page test comes before the driver's check, whatever that says.
    latticefilecheck = [](const char*, std::string*) { return true; };
    latticeupdate(24);
    latticefilecheck = nullptr;
    EXPECT_EQ(read("lattices/good.txt"), "good lattice text\n");
    EXPECT_FALSE(platform_isfile("lattices/portal.txt"));
    EXPECT_FALSE(platform_isfile("lattices/portal.txt.part"));
    EXPECT_NE(read("lattices/portal.txt.refused").find("Sign in"), std::string::npos);
    EXPECT_TRUE(log.has("Downloaded 'lattices/portal.txt' refused (it is a web page, not the file asked for); set "
                        "aside as 'lattices/portal.txt.refused', the local copy is kept"));

    // The check the driver installs decides too.
    latticefilecheck = [](const char*, std::string* why) {
        *why = "it does not build";
        return false;
    };
    // With the local copy gone the lattice is due again, so its download reaches the check.
    platform_removefile("lattices/good.txt");
    latticeupdate(-1);
    latticefilecheck = nullptr;
    EXPECT_FALSE(platform_isfile("lattices/good.txt"));
    EXPECT_TRUE(log.has("Downloaded 'lattices/good.txt' refused (it does not build); set aside as "
                        "'lattices/good.txt.refused', the local copy is kept"));

    // Kept for comparison: the refused page must leave the saved list byte for byte as it was.
    // That list still names "old", so old.txt survives too.
    std::string list = read("latticelist.txt");
    routes.ok("/zelvar/lattices/list.php", "<html><body>Sign in</body></html>\n");
    latticeupdate(-1);
    EXPECT_EQ(read("latticelist.txt"), list);
    EXPECT_TRUE(log.hasprefix("Download from " + url("/zelvar/lattices/list.php") + " refused: it is a web page"));
    EXPECT_TRUE(platform_isfile("lattices/old.txt"));
}

// Each kind of download is bounded by what such a file can hold: past its lines
// or bytes it is refused with a message and the local copy stays.
TEST_F(Downloads, DownloadsPastTheirBoundsAreRefused)
{
    std::string huge;
    // One line more than allowed, at 6 bytes each: 10001 lines make 60006 bytes, far below the
    // byte bound, so only the line bound can refuse it. The /bytes body is the reverse, 2097152
    // bytes without a single line break.
    for (int i = 0; i < SERVERS_MAXLINES + 1; i++)
        huge += "s,u,p\n";
    routes.ok("/lines", huge);
    routes.ok("/bytes", std::string(2u << 20, 'x'));
    // Dropping the first 6 bytes removes exactly one line, which leaves 10000: the bound itself is
    // still accepted.
    routes.ok("/fits", huge.substr(6));
    write("servers.csv", "kept,u,p\n");
    MessageLog log;
    // The call returns true although the content is refused, so the return value does not say that
    // the local file was replaced; the message and the file do.
    EXPECT_TRUE(downloadifold("servers.csv", -1, url("/lines").c_str(), nullptr, 60, SERVERS_RULES));
    EXPECT_TRUE(log.has("Download from " + url("/lines") + " refused: more than 10000 lines"));
    EXPECT_TRUE(downloadifold("servers.csv", -1, url("/bytes").c_str(), nullptr, 60, SERVERS_RULES));
    EXPECT_TRUE(log.has("Download from " + url("/bytes") + " refused: larger than 1048576 bytes"));
    EXPECT_EQ(read("servers.csv"), "kept,u,p\n");
    EXPECT_TRUE(downloadifold("servers.csv", -1, url("/fits").c_str(), nullptr, 60, SERVERS_RULES));
    EXPECT_EQ(read("servers.csv"), huge.substr(6));

    // A local list past the bound (written by hand) is read only up to it.
    write("servers.csv", huge + "far,u,p\n");
    UploadServer s;
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(pickserver(&s));
        EXPECT_EQ(s.host, "s");
    }
}

// A stop request (Ctrl-C, SIGTERM, SIGHUP) ends a download's wait within a second
// or so, long before its limit.
TEST_F(Downloads, StopRequestEndsADownload)
{
    LoopServer slow([&](int fd, const std::string&) {
        slow.send(fd, "HTTP/1.1 200 OK\r\n\r\n");
        for (int i = 0; i < 200 && !slow.stopping() && slow.send(fd, "x"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // Static because the lambda below has to convert to a plain function pointer and so cannot
    // capture. The time is set before the hook is installed; with the initial 0 the hook would
    // report a stop at once.
    static std::atomic<double> stopat{0};
    stopat = platform_seconds() + 0.5;
    // The hook is global. It is put back after both calls, since stopat has passed by then and
    // later downloads would be stopped too.
    bool (*saved)() = httpstopped;
    httpstopped = [] { return platform_seconds() >= stopat; };
    MessageLog log;
    double t0 = platform_seconds();
    EXPECT_FALSE(downloadifold("slow.txt", 24, (slow.base() + "/x").c_str(), nullptr, 60));
    double took = platform_seconds() - t0;
    std::string body;
    EXPECT_FALSE(httpget((slow.base() + "/y").c_str(), &body, 60)); // stopped before it starts
    httpstopped = saved;
    EXPECT_LT(took, 10); // generous for a busy machine; the limit is 60 s
    EXPECT_TRUE(log.has("Download stopped."));
    EXPECT_FALSE(platform_isfile("slow.txt"));
}

// Text from a server reaches messages as plain text: no terminal control of any
// encoding, no severity marker; ordinary UTF-8 letters stay.
TEST_F(Downloads, ServerTextIsPlain)
{
    // An unwanted character becomes one '?' however many bytes it takes, as with the three-byte
    // bidi mark, while the invalid pair c0 af gives two. Some literals are split because a hex
    // escape swallows following hex digits: "\x9b" "2J" must not be read as \x9b2.
    struct {
        std::string in, out;
    } cases[] = {
        {"plain v4.46 news", "plain v4.46 news"},
        {"\x1b]0;title\x07", "?]0;title?"},
        {"\x1b[2Jclear", "?[2Jclear"},
        {"c1 \x9b" "2J and \xc2\x9b" "2J", "c1 ?2J and ?2J"},
        {"bidi \xe2\x80\xae" "txt", "bidi ?txt"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xce\xbc", "Gr\xc3\xbc\xc3\x9f" "e \xce\xbc"},
        {"cut \xc3", "cut ?"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"[FATAL] and [WARNING]", "(FATAL) and (WARNING)"},
        {"tab\tnl\ndel\x7f", "tab?nl?del?"},
    };
    // PrintToString escapes the input, so a failing case does not send raw control bytes to the
    // terminal.
    for (auto& c : cases)
        EXPECT_EQ(messagetext(c.in), c.out) << testing::PrintToString(c.in);

    // The first line becomes the version and the second the news, each cleaned on its own. Escape
    // and bell turn into '?', but the printable rest of a sequence, such as "[31m", stays.
    write("signal.dat", "v4.46\x1b[31m\n\x1b]2;x\x07News\n");
    displaymode = 1;
    testing::internal::CaptureStderr();
    takesignal(false);
    std::string box = testing::internal::GetCapturedStderr();
    EXPECT_EQ(announcedversion, "v4.46?[31m");
    EXPECT_EQ(announcednews, "?]2;x?News");
    EXPECT_EQ(box.find('\x1b'), std::string::npos);
    // These globals outlive the test; "Unknown" is the value for which newversionnotice has
    // nothing to report.
    announcedversion = "Unknown";
    announcednews.clear();
}

TEST_F(Downloads, SampleFilesLatestText)
{
    routes.ok("/zelvar/samplefiles/solenoid_100.txt", "score line\r\ngenome\r\n");
    MessageLog log;
    std::string pattern = url("/zelvar/samplefiles/{lattice}_100.txt");
    // The name is put into the URL in lower case but keeps its spelling in the local file:
    // Solenoid asks for solenoid_100.txt and is stored as Solenoid.txt. The unsafe name is dropped
    // before any request, whereas "missing" is requested, gets a 404 and leaves no file.
    samplefiles(pattern.c_str(), 24, 'L', {"Solenoid", "../evil", "missing"});
    EXPECT_EQ(read("samplefiles/Solenoid.txt"), "score line\r\ngenome\r\n");
    EXPECT_TRUE(log.has("[WARNING] Lattice name '../evil' is not a plain file name, no sample file downloaded"));
    EXPECT_FALSE(std::filesystem::exists("evil.txt"));
    EXPECT_FALSE(std::filesystem::exists("../evil.txt"));
    EXPECT_FALSE(platform_isfile("samplefiles/missing.txt"));
    EXPECT_EQ(routes.paths(), (std::vector<std::string>{"/zelvar/samplefiles/solenoid_100.txt", "/zelvar/samplefiles/missing_100.txt"}));
}

TEST_F(Downloads, SampleFilesBinaryAndAccumulateUseTheResultsStore)
{
    routes.ok("/zelvar/samplefiles/chicane_100.bin", "MB01 binary");
    static std::vector<std::string> calls;
    calls.clear();
    // The hooks log their arguments so that the order and the file names can be compared at the
    // end. This one copies the bytes to the text file, which lets the test see that its output is
    // what remains; merge touches no file.
    samplefilehooks.bintotext = [](const char* bin, const char* txt) {
        calls.push_back(std::string("convert ") + bin + " " + txt);
        std::string s;
        platform_readwhole(bin, s);
        platform_replacefile(txt, s.data(), s.size());
        return true;
    };
    samplefilehooks.merge = [](const char* downloaded, const char* local) {
        calls.push_back(std::string("merge ") + downloaded + " " + local);
        return true;
    };
    MessageLog log;
    std::string pattern = url("/zelvar/samplefiles/{lattice}_100.bin");
    // In mode 'L' the binary arrives under its own name, is converted to Chicane.txt and is then
    // removed.
    samplefiles(pattern.c_str(), 24, 'L', {"Chicane"});
    EXPECT_TRUE(log.has("Converting newly-downloaded sample results..."));
    EXPECT_EQ(read("samplefiles/Chicane.txt"), "MB01 binary");
    EXPECT_FALSE(platform_isfile("samplefiles/Chicane.bin"));

    // In mode 'A' the download goes to Chicane.txt.bin beside the existing text, is merged into it
    // and removed. The age of -1 is needed because Chicane.txt was made just before.
    samplefiles(pattern.c_str(), -1, 'A', {"Chicane"});
    EXPECT_TRUE(log.has("Merging newly-downloaded sample results..."));
    EXPECT_FALSE(platform_isfile("samplefiles/Chicane.txt.bin"));
    samplefilehooks = {nullptr, nullptr};
    EXPECT_EQ(calls, (std::vector<std::string>{"convert samplefiles/Chicane.bin samplefiles/Chicane.txt",
                                               "merge samplefiles/Chicane.txt.bin samplefiles/Chicane.txt"}));
}

TEST_F(Downloads, SampleFilePatternsThatDownloadNothing)
{
    MessageLog log;
    samplefiles("http://127.0.0.1/zelvar/samplefiles/fixed.bin", 24, 'L', {"a"});
    EXPECT_TRUE(log.has("[WARNING] Sample files URL does not contain {lattice}, none downloaded"));
    EXPECT_FALSE(platform_isfolder("samplefiles"));
    // The placeholder is present this time, but the pattern is no URL. Both patterns are turned
    // down before any connection is made.
    samplefiles("{lattice}", 24, 'L', {"a"});
    EXPECT_TRUE(log.has("[WARNING] Bad or no sample file URL specified"));
    EXPECT_EQ(routes.server.connections(), 0);
}

TEST_F(Downloads, SignalTextAndNewVersionNotice)
{
    EXPECT_FALSE(signalfromresponse("no signal here"));
    EXPECT_FALSE(platform_isfile("signal.dat"));
    // The text inside the pre element is saved unchanged, line ends included. The carriage returns
    // are dropped only when takesignal reads the file.
    ASSERT_TRUE(signalfromresponse("<html><pre id='signal'>v4.46\r\nBig news today\r\n</pre></html>"));
    EXPECT_EQ(read("signal.dat"), "v4.46\r\nBig news today\r\n");

    displaymode = 1;
    testing::internal::CaptureStderr();
    takesignal(false);
    std::string box = testing::internal::GetCapturedStderr();
    EXPECT_EQ(announcedversion, "v4.46");
    EXPECT_EQ(announcednews, "Big news today");
    EXPECT_NE(box.find("Zelvar Message: New version"), std::string::npos);
    EXPECT_NE(box.find("New version v4.46 is available from the website!  (You are using version v4.45)\nBig news today"),
              std::string::npos);
    // The file is used up by reading it, so the same signal is not announced twice.
    EXPECT_FALSE(platform_isfile("signal.dat"));

    // v4.44 is older than the running v4.45: it is recorded as the announced version, but no
    // notice is printed.
    write("signal.dat", "v4.44\nOld news\n");
    testing::internal::CaptureStderr();
    takesignal(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(announcedversion, "v4.44");

    // A part send leaves the announcement as it was; graphics mode draws it itself.
    write("signal.dat", "V4.99\nx\n");
    // Passing true consumes the file without taking over its version, although V4.99 would be
    // newer.
    takesignal(true);
    EXPECT_EQ(announcedversion, "v4.44");
    EXPECT_FALSE(platform_isfile("signal.dat"));
    announcedversion = "V4.46"; // case ignored
    displaymode = 0;
    EXPECT_FALSE(newversionnotice());
    displaymode = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(newversionnotice());
    // Ends the capture; the text is discarded because only the return value matters here.
    testing::internal::GetCapturedStderr();
    announcedversion = "Unknown";
    EXPECT_FALSE(newversionnotice());
    announcednews.clear();
}

TEST_F(Downloads, UploadPieces)
{
    // One or more digits after the dot are cut to the first plus "x", so v4.45 and v4.456 share a
    // folder; a bare v4 counts as 4.0. Four digits, or no number at all, leave the name unchanged,
    // and a space becomes an underscore.
    EXPECT_EQ(versionfolder("v4.45"), "v4.4x");
    EXPECT_EQ(versionfolder("v4"), "v4.0x");
    EXPECT_EQ(versionfolder("v4 5"), "v4_5x");
    EXPECT_EQ(versionfolder("v4.456"), "v4.4x");
    EXPECT_EQ(versionfolder("v4.4567"), "v4.4567");
    EXPECT_EQ(versionfolder("v"), "v");

    std::string date, time;
    std::string name = uploadname("Jane Q Public", &date, &time);
    // 8 date digits, a dash, 6 time digits, a dash and 5 letters or digits make 21, and a dash
    // with the 13 characters of the user name makes 35. ASSERT rather than EXPECT, because the
    // checks below index into the name.
    ASSERT_EQ(name.size(), 35u) << name;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        EXPECT_TRUE(isdigit((unsigned char)name[i])) << name;
    for (int i = 16; i < 21; i++)
        EXPECT_TRUE(isalnum((unsigned char)name[i])) << name;
    EXPECT_EQ(name[8], '-');
    EXPECT_EQ(name[15], '-');
    EXPECT_EQ(name.substr(21), "-Jane_Q_Public");
    // The date and time handed back are the ones used in the name, so a log entry written with
    // them matches the uploaded file.
    EXPECT_EQ(name.substr(0, 15), date + "-" + time);

    // Two calls show that an entry is added after the earlier ones instead of replacing them.
    sendlogappend("20240101", "120000", 17, "up.example.org");
    sendlogappend("20240102", "130000", 3, "b");
    EXPECT_EQ(read("sendlog.log"), "20240101-120000 17 results sent to up.example.org\n20240102-130000 3 results sent to b\n");
}

} // namespace
