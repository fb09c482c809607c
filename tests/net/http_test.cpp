// HTTP client against loopback servers: URLs, GET (status, header scan, chunked
// bodies), the proxy setting, the multipart POST and hostile servers.
#include "net/http.h"

#include "core/numbers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

void replywith(LoopServer& s, int fd, const std::string& text) { s.send(fd, text); }

// Serves the same raw reply to every request.
struct Fixed {
    // Declared before server, whose handler reads it, so the text is there before the first
    // request and until the server has gone.
    std::string text;
    LoopServer server;
    explicit Fixed(std::string t)
        : text(std::move(t)), server([this](int fd, const std::string&) { replywith(server, fd, text); }) {}
};

class Http : public testing::Test {
protected:
    void SetUp() override
    {
        // Proxy settings of the machine would send the loopback requests elsewhere, so both
        // spellings are cleared before each test.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        proxyset(nullptr, 0);
    }
    // Runs the same steps again so that variables set by a proxy test do not reach the next one.
    void TearDown() override { SetUp(); }
};

TEST_F(Http, UrlForms)
{
    // The host header keeps the port and the brackets of an IPv6 address; the host used to connect
    // has neither. Refused are a missing path, an empty host, another scheme, and an empty port or
    // one outside 1 to 65535. A space or line break in the path is refused too, since it would end
    // the request line early and let the rest pass as further headers.
    struct {
        const char* url;
        bool ok;
        const char* hostheader;
        const char* host;
        int port;
    } cases[] = {
        {"http://example.org/a/b", true, "example.org", "example.org", 80},
        {"http://example.org:8080/x", true, "example.org:8080", "example.org", 8080},
        {"http://[::1]:81/x", true, "[::1]:81", "::1", 81},
        {"http://example.org", false, "", "", 0},
        {"http:///x", false, "", "", 0},
        {"ftp://example.org/x", false, "", "", 0},
        {"http://example.org:0/x", false, "", "", 0},
        {"http://example.org:99999/x", false, "", "", 0},
        {"http://example.org:/x", false, "", "", 0},
        {"http://example.org/a b", false, "", "", 0},
        {"http://example.org/a\r\nX: y", false, "", "", 0},
    };
    for (auto& c : cases) {
        std::string hh, h;
        int port = 0;
        EXPECT_EQ(httpsplit(c.url, &hh, &h, &port), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(hh, c.hostheader);
            EXPECT_EQ(h, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST_F(Http, UrlWithoutPathIsRefusedWithoutConnecting)
{
    Fixed f(LoopServer::reply("200 OK", "body"));
    std::string body;
    EXPECT_FALSE(httpget(f.server.base().c_str(), &body));
    // The file is missing as well, but the count of 0 below holds for either reason: both are
    // found before a connection is made.
    EXPECT_FALSE(httppostfile("/nonexistent", "x", f.server.base().c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(f.server.connections(), 0);
}

TEST_F(Http, GetSendsAbsoluteRequestWithPortInHost)
{
    Fixed f(LoopServer::reply("200 OK", "hello world", "Content-Length: 11\r\n"));
    std::string url = f.server.base() + "/zelvar/servers.csv";
    std::string body;
    ASSERT_TRUE(httpget(url.c_str(), &body));
    EXPECT_EQ(body, "hello world");
    ASSERT_EQ(f.server.requests().size(), 1u);
    // The request line holds the whole URL even without a proxy, and the Host header includes the
    // port because it is not 80. "Connection: close" lets the end of the connection mark the end
    // of the body.
    EXPECT_EQ(f.server.requests()[0], "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.server.port())
                                          + "\r\nConnection: close\r\n\r\n");
}

TEST_F(Http, GetResponses)
{
    std::string big(300000, 'q');
    // One different byte in 300000 equal ones, so a piece lost or put in the wrong place while
    // receiving would show.
    big[1234] = 'Z';
    // A redirect is not followed but counts as success with its own body; 404, 500, an empty body
    // and a missing blank line fail. Chunk sizes are hexadecimal: "3;x=1" gives abc and "A" the
    // next 10 characters. A size of 50, that is 80 bytes, exceeds the data left, so decoding stops
    // and keeps abc. A size too large for an integer stops it the same way. An unreadable first
    // size still succeeds, with an empty body.
    struct {
        const char* what;
        std::string reply;
        bool ok;
        std::string body;
    } cases[] = {
        {"301 not followed", LoopServer::reply("301 Moved Permanently", "moved here", "Location: /elsewhere\r\n"), true, "moved here"},
        {"302 not followed", LoopServer::reply("302 Found", "found", "Location: /x\r\n"), true, "found"},
        {"404 fails", LoopServer::reply("404 Not Found", "missing"), false, ""},
        {"500 fails", LoopServer::reply("500 Internal Server Error", "oops"), false, ""},
        {"no body fails", LoopServer::reply("200 OK", ""), false, ""},
        {"no blank line fails", "HTTP/1.1 200 OK\r\nX: y\r\n", false, ""},
        {"chunked", LoopServer::reply("200 OK", "5\r\nhello\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"), true, "hello"},
        {"Chunked any case", LoopServer::reply("200 OK", "5\r\nhello\r\n0\r\n\r\n", "TRANSFER-Encoding: Chunked\r\n"), true, "hello"},
        {"chunks with extension and hex", LoopServer::reply("200 OK", "3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"), true, "abc0123456789"},
        {"chunk past the data stops", LoopServer::reply("200 OK", "3\r\nabc\r\n50\r\nshort\r\n", "Transfer-Encoding: chunked\r\n"), true, "abc"},
        {"huge chunk size stops", LoopServer::reply("200 OK", "2\r\nok\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\nxx\r\n", "Transfer-Encoding: chunked\r\n"), true, "ok"},
        {"unreadable chunk size", LoopServer::reply("200 OK", "zz\r\nhello\r\n", "Transfer-Encoding: chunked\r\n"), true, ""},
        {"not chunked without the header", LoopServer::reply("200 OK", "5\r\nhello\r\n0\r\n\r\n"), true, "5\r\nhello\r\n0\r\n\r\n"},
        {"large body", LoopServer::reply("200 OK", big), true, big},
    };
    for (auto& c : cases) {
        Fixed f(c.reply);
        std::string url = f.server.base() + "/x";
        // Starts with old text to show that a failed request empties the body and does not leave
        // it as it was.
        std::string body = "stale";
        EXPECT_EQ(httpget(url.c_str(), &body), c.ok) << c.what;
        EXPECT_EQ(body, c.body) << c.what;
    }
}

// The same response in any split into received pieces gives the same outcome.
TEST_F(Http, ResponsePiecesMayBreakAnywhere)
{
    // The pieces may split the status line, a header, the blank line or a chunk size. The third
    // response has a header that merely contains the words Transfer-Encoding, and the fourth has a
    // body of just a line break.
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
        "HTTP/1.1 404 Not Found\r\n\r\nmissing",
        "HTTP/1.0 200 OK\r\nX-Transfer-Encoding-Note: not chunked\r\n\r\n5\r\nabc",
        "HTTP/1.1 301 Moved\r\n\r\n\r\n",
    };
    for (const std::string& r : responses) {
        // The response fed in one piece sets the outcome that the split versions have to match.
        HttpGetReader whole;
        HttpGetReader_feed(&whole, r.data(), r.size());
        std::string expect;
        bool ok = HttpGetReader_finish(&whole, &expect);
        // Runs from 0 to the full size, so an empty first piece and an empty second one are
        // covered too.
        for (size_t cut = 0; cut <= r.size(); cut++) {
            HttpGetReader two;
            // The second piece is fed only if the first returned true; after false the reader has
            // what it needs or has given up.
            HttpGetReader_feed(&two, r.data(), cut) && HttpGetReader_feed(&two, r.data() + cut, r.size() - cut);
            std::string body;
            EXPECT_EQ(HttpGetReader_finish(&two, &body), ok) << r << " cut at " << cut;
            EXPECT_EQ(body, expect);
        }
        HttpGetReader bytes;
        // Here the result is ignored, so bytes that arrive after the reader has returned false
        // must not change the outcome.
        for (char c : r)
            HttpGetReader_feed(&bytes, &c, 1);
        std::string body;
        EXPECT_EQ(HttpGetReader_finish(&bytes, &body), ok);
        EXPECT_EQ(body, expect);
    }
}

// Random responses made of the pieces that matter never crash the reader or the
// chunk decoder, and decoding never makes a body longer.
TEST_F(Http, RandomResponsesAreHandled)
{
    const char* atoms[] = {"\r", "\n", "\r\n", "0", "5", "A", "f", "FFFFFFFFFFFFFFFFFFFF", "x", ";", " ", "-",
                           "0x", "+", "HTTP/1.1 ", "200", "404", "Transfer-Encoding: chunked", "\r\n\r\n", "NUL"};
    // A fixed seed makes the 3000 responses the same in each run, so a failure can be repeated.
    seedrnd(99);
    for (int trial = 0; trial < 3000; trial++) {
        std::string r;
        // Every second response starts with a valid chunked header, otherwise random text would
        // seldom get as far as the chunk decoder.
        if (trial % 2)
            r = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        int n = rnd(40);
        for (int i = 0; i < n; i++) {
            int a = rnd((int)(sizeof atoms / sizeof atoms[0]));
            // A zero byte cannot be written as one of the C strings above, so the entry at index
            // 19 stands for it. A new entry must go after that one, or the 19 has to change.
            r += a == 19 ? std::string(1, 0) : std::string(atoms[a]); // "NUL": one zero byte
        }
        HttpGetReader reader;
        for (size_t at = 0; at < r.size();) {
            // Pieces of 1 to 7 bytes, cut to what is left at the end.
            size_t piece = (size_t)rnd(7) + 1;
            piece = piece > r.size() - at ? r.size() - at : piece;
            HttpGetReader_feed(&reader, r.data() + at, piece);
            at += piece;
        }
        std::string body;
        HttpGetReader_finish(&reader, &body);
        EXPECT_LE(body.size(), r.size());
        // The decoder also gets the raw text directly, headers and all, because the reader would
        // pass it just the part after the blank line.
        std::string raw = r;
        httpdechunk(raw);
        EXPECT_LE(raw.size(), r.size());
    }
}

TEST_F(Http, DownloadReplacesTheFile)
{
    ScratchFolder dir;
    Fixed ok(LoopServer::reply("200 OK", "new content"));
    Fixed missing(LoopServer::reply("404 Not Found", "nope"));
    platform_replacefile("f.txt", "old", 3);
    // A failed download must not touch the file that is already there.
    EXPECT_FALSE(httpdownload((missing.server.base() + "/f").c_str(), "f.txt"));
    std::string text;
    platform_readwhole("f.txt", text);
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(httpdownload((ok.server.base() + "/f").c_str(), "f.txt"));
    platform_readwhole("f.txt", text);
    EXPECT_EQ(text, "new content");
}

TEST_F(Http, ProxyFromTheEnvironment)
{
    // The scheme and the trailing slash are dropped, and the port is 80 unless given. When both
    // variables are set, the lower-case one wins. An empty value or one without a host, such as
    // ":8080", gives an empty host, which means a direct connection.
    struct {
        const char* http_proxy;
        const char* HTTP_PROXY;
        const char* host;
        int port;
    } cases[] = {
        {"proxy.example.org:8080", nullptr, "proxy.example.org", 8080},
        {"proxy.example.org", nullptr, "proxy.example.org", 80},
        {"http://proxy.example.org:3128/", nullptr, "proxy.example.org", 3128},
        {nullptr, "upper.example.org:81", "upper.example.org", 81},
        {"lower.example.org:82", "upper.example.org:81", "lower.example.org", 82},
        {"", nullptr, "", 80},
        {":8080", nullptr, "", 8080},
        {nullptr, nullptr, "", 80},
    };
    for (auto& c : cases) {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        if (c.http_proxy)
            setenv("http_proxy", c.http_proxy, 1);
        if (c.HTTP_PROXY)
            setenv("HTTP_PROXY", c.HTTP_PROXY, 1);
        // Returns to the undecided state, in which proxycurrent reports false until
        // proxyfromsystem has read the environment.
        proxyauto();
        std::string host;
        int port;
        EXPECT_FALSE(proxycurrent(&host, &port));
        proxyfromsystem();
        EXPECT_TRUE(proxycurrent(&host, &port));
        EXPECT_EQ(host, c.host) << (c.http_proxy ? c.http_proxy : "-");
        // Without a proxy host the port has no meaning and is not compared.
        if (!host.empty()) {
            EXPECT_EQ(port, c.port);
        }
        // Decided: a changed environment is not read again until proxyauto.
        setenv("http_proxy", "other.example.org:1", 1);
        proxyfromsystem();
        std::string again;
        proxycurrent(&again, &port);
        EXPECT_EQ(again, host);
    }
}

TEST_F(Http, RequestsGoThroughTheProxy)
{
    Fixed proxyserver(LoopServer::reply("200 OK", "via proxy"));
    // Points the variable at the loopback server, which plays the proxy here.
    setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxyserver.server.port())).c_str(), 1);
    proxyauto();
    std::string body;
    // Names under .invalid never resolve, so an answer can have come only through the proxy.
    ASSERT_TRUE(httpget("http://project.invalid:8080/zelvar/lattices/list.php", &body));
    EXPECT_EQ(body, "via proxy");
    ASSERT_EQ(proxyserver.server.requests().size(), 1u);
    // The proxy learns the target from the absolute URL, and the Host header names the target and
    // not the proxy.
    std::string start = "GET http://project.invalid:8080/zelvar/lattices/list.php HTTP/1.1\r\nHost: project.invalid:8080\r\n";
    EXPECT_EQ(proxyserver.server.requests()[0].substr(0, start.size()), start);

    // A proxy set by hand, and direct connections again.
    proxyset("127.0.0.1", proxyserver.server.port());
    EXPECT_TRUE(httpget("http://project.invalid/x", &body));
    proxyset(nullptr, 0);
    // Without the proxy the name has to be resolved here, which fails. The count of 2 confirms
    // that this request did not go to the proxy after all.
    EXPECT_FALSE(httpget("http://project.invalid/x", &body));
    EXPECT_EQ(proxyserver.server.requests().size(), 2u);
}

TEST_F(Http, NoProxyHostsGoDirect)
{
    Fixed direct(LoopServer::reply("200 OK", "direct"));
    int deadport;
    {
        // A server started and stopped at once leaves a port on which nothing listens. Used as the
        // proxy, it makes each request that is not sent directly fail.
        LoopServer gone([](int, const std::string&) {});
        deadport = gone.port();
    }
    setenv("http_proxy", ("127.0.0.1:" + std::to_string(deadport)).c_str(), 1);
    std::string body, url = direct.server.base() + "/x";
    // Three ways to exempt the host: by its address, by a list with a space after the comma and a
    // port that is not the server's, and by "*" for all hosts.
    for (const char* list : {"127.0.0.1", "localhost, 127.0.0.1:9", "*"}) {
        setenv("no_proxy", list, 1);
        proxyauto();
        EXPECT_TRUE(httpget(url.c_str(), &body)) << list;
    }
    setenv("no_proxy", "example.org,.0.0.1x", 1);
    proxyauto();
    EXPECT_FALSE(httpget(url.c_str(), &body));
}

// ---- POST ----

struct Multipart {
    std::string boundary;
    std::vector<std::string> parts; // each part's text between boundaries
    size_t contentlength = 0;
    std::string body;
};

// Splits a recorded POST for the tests to check. It expects the headers to be present and does not
// check for their absence.
Multipart parsepost(const std::string& request)
{
    Multipart m;
    size_t b = request.find("boundary=");
    size_t eol = request.find("\r\n", b);
    // 9 is the length of "boundary=", just as the 16 further down is the length of
    // "Content-Length: ".
    m.boundary = request.substr(b + 9, eol - b - 9);
    size_t cl = request.find("Content-Length: ");
    m.contentlength = strtoul(request.c_str() + cl + 16, nullptr, 10);
    m.body = request.substr(request.find("\r\n\r\n") + 4);
    // The line break belongs to the separator, so the closing delimiter, which has two dashes in
    // its place, does not start another part.
    std::string sep = "--" + m.boundary + "\r\n";
    size_t at = 0;
    while ((at = m.body.find(sep, at)) != std::string::npos) {
        at += sep.size();
        // The line break before a delimiter is part of the delimiter and not of the data, so a
        // part's text ends in front of it.
        size_t next = m.body.find("\r\n--" + m.boundary, at);
        m.parts.push_back(m.body.substr(at, next - at));
    }
    return m;
}

TEST_F(Http, PostMultipartBodyAndResponse)
{
    ScratchFolder dir;
    // Line breaks and control bytes in the file check that it is sent byte for byte, without
    // conversion.
    std::string data = "line one\r\nline two\r\n\x01\x02 binary";
    platform_replacefile("up.bin", data.data(), data.size());
    Fixed f(LoopServer::reply("200 OK", "thanks <pre id='signal'>v4.46\nnews</pre>"));
    std::string url = f.server.base() + "/zelvar/uploadresults.php";
    std::string response, status;
    // The name is split at the slash: "v4.4x" goes out as the folder field and the rest as the
    // file name of the data part.
    ASSERT_TRUE(httppostfile("up.bin", "v4.4x/20240101-120000-AbC12-some_one.bin", url.c_str(), "Zelvar", &response, &status));
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_EQ(response, "thanks <pre id='signal'>v4.46\nnews</pre>");
    ASSERT_EQ(f.server.requests().size(), 1u);
    std::string req = f.server.requests()[0];
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST " + url + " HTTP/1.1");
    Multipart m = parsepost(req);
    // The 6 letters of the given prefix and 4 random ones.
    EXPECT_EQ(m.boundary.size(), 10u);
    EXPECT_EQ(m.boundary.substr(0, 6), "Zelvar");
    for (char c : m.boundary.substr(6))
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    EXPECT_EQ(m.contentlength, m.body.size());
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0], "Content-Disposition: form-data; name=\"folder\"\r\n\r\nv4.4x");
    EXPECT_EQ(m.parts[1], "Content-Disposition: form-data; name=\"data\"; filename=\"20240101-120000-AbC12-some_one.bin\"\r\n\r\n" + data);
    // The closing delimiter is 16 bytes long: two dashes, the boundary of 10, two dashes and a
    // line break.
    EXPECT_EQ(m.body.substr(m.body.size() - 16), "--" + m.boundary + "--\r\n");

    // Without a folder only the data part is sent.
    ASSERT_TRUE(httppostfile("up.bin", "plain.txt", url.c_str(), nullptr, nullptr, nullptr));
    Multipart plain = parsepost(f.server.requests()[1]);
    ASSERT_EQ(plain.parts.size(), 1u);
    EXPECT_EQ(plain.parts[0].substr(0, 60), "Content-Disposition: form-data; name=\"data\"; filename=\"plain");
}

TEST_F(Http, PostBoundaryFoundInTheFileIsDrawnAgain)
{
    ScratchFolder dir;
    // Draws the boundary this seed leads to and puts it into the file. Seeding again before the
    // POST makes its first draw the same text, which now occurs in the data and has to be replaced
    // by another. This holds as long as httppostfile takes no random number before the boundary.
    seedrnd(4242);
    std::string first = multipartboundary("Zelvar");
    std::string data = "before " + first + " after";
    platform_replacefile("up.txt", data.data(), data.size());
    Fixed f(LoopServer::reply("200 OK", "ok"));
    seedrnd(4242);
    ASSERT_TRUE(httppostfile("up.txt", "name.txt", (f.server.base() + "/u").c_str(), "Zelvar", nullptr, nullptr));
    Multipart m = parsepost(f.server.requests()[0]);
    EXPECT_NE(m.boundary, first);
    EXPECT_EQ(m.boundary.substr(0, 6), "Zelvar");
    // The body opens with two dashes and then the boundary, hence position 2.
    EXPECT_EQ(m.body.find(m.boundary), 2u); // first occurrence is the first delimiter
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_NE(m.parts[0].find(data), std::string::npos);
}

TEST_F(Http, PostResponses)
{
    ScratchFolder dir;
    platform_replacefile("up.txt", "abc", 3);
    // Codes 200, 201 and 204 succeed, even with an empty body, unlike a GET. Any number of "100
    // Continue" heads is skipped to reach the real answer; if none follows, the POST fails without
    // a status. A failing answer still reports its first line, even when that is not HTTP. In the
    // last case the head alone pushes the text past HTTP_POST_RESPONSE_MAX, and the status stays
    // empty.
    struct {
        const char* what;
        std::string reply;
        bool ok;
        const char* status;
        const char* body;
    } cases[] = {
        {"200", "HTTP/1.1 200 OK\r\n\r\ndone", true, "HTTP/1.1 200 OK", "done"},
        {"201", "HTTP/1.0 201 Created\r\nX: y\r\n\r\n", true, "HTTP/1.0 201 Created", ""},
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nafter continue", true, "HTTP/1.1 200 OK", "after continue"},
        {"100 twice then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", true, "HTTP/1.1 204 No Content", ""},
        {"100 only", "HTTP/1.1 100 Continue\r\n\r\n", false, "", ""},
        {"302", "HTTP/1.1 302 Found\r\n\r\nelsewhere", false, "HTTP/1.1 302 Found", ""},
        {"500", "HTTP/1.1 500 Server Error\r\n\r\n", false, "HTTP/1.1 500 Server Error", ""},
        {"nothing", "", false, "", ""},
        {"garbage", "garbage", false, "garbage", ""},
        {"too long", "HTTP/1.1 200 OK\r\n\r\n" + std::string(HTTP_POST_RESPONSE_MAX, 'x'), false, "", ""},
    };
    for (auto& c : cases) {
        Fixed f(c.reply);
        std::string response = "stale", status = "stale";
        EXPECT_EQ(httppostfile("up.txt", "a.txt", (f.server.base() + "/u").c_str(), nullptr, &response, &status), c.ok) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        // After a failure the response text is not part of what is checked, unlike the status.
        if (c.ok) {
            EXPECT_EQ(response, c.body) << c.what;
        }
    }
    Fixed f("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_FALSE(httppostfile("missing.txt", "a.txt", (f.server.base() + "/u").c_str(), nullptr, nullptr, nullptr));
    // The file is found missing before the client connects, so the server sees nothing.
    EXPECT_EQ(f.server.connections(), 0);
}

// ---- hostile servers ----

TEST_F(Http, EndlessHeadersFail)
{
    LoopServer s([&](int fd, const std::string&) {
        if (!s.send(fd, "HTTP/1.1 200 OK\r\n"))
            return;
        // Up to a million lines of 113 bytes, about 113 MB, and no blank line to end the headers.
        // The loop normally ends much earlier, when the client closes and a send fails.
        for (int i = 0; i < 1000000 && s.send(fd, "X-Padding: " + std::string(100, 'p') + "\r\n"); i++) {
        }
    });
    std::string body;
    double t0 = platform_seconds();
    EXPECT_FALSE(httpget((s.base() + "/x").c_str(), &body));
    // The headers have to be cut off by their size; waiting for the server to finish is not an
    // option.
    EXPECT_LT(platform_seconds() - t0, 10);
    EXPECT_TRUE(body.empty());
}

TEST_F(Http, HugeBodyFails)
{
    LoopServer s([&](int fd, const std::string&) {
        if (!s.send(fd, "HTTP/1.1 200 OK\r\n\r\n"))
            return;
        std::string block(1 << 20, 'b');
        // 80 blocks of 1 MiB. The client has to stop at its own bound before that and must not
        // hand over the part it has received.
        for (int i = 0; i < 80 && s.send(fd, block); i++) {
        }
    });
    std::string body;
    EXPECT_FALSE(httpget((s.base() + "/x").c_str(), &body));
    EXPECT_TRUE(body.empty());
}

TEST_F(Http, TricklingServerIsCutOffByTheDeadline)
{
    LoopServer s([&](int fd, const std::string&) {
        s.send(fd, "HTTP/1.1 200 OK\r\n\r\n");
        // One byte every 200 ms, 100 times, takes about 20 s. Each single receive succeeds
        // quickly, so a limit on one wait would never strike; the deadline has to cover the whole
        // request.
        for (int i = 0; i < 100 && !s.stopping(); i++) {
            if (!s.send(fd, "x"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::string body;
    double t0 = platform_seconds();
    EXPECT_FALSE(httpget((s.base() + "/x").c_str(), &body, 1.5));
    double took = platform_seconds() - t0;
    // Just under the 1.5 s allowed, so a request that failed early for another reason does not
    // pass.
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 10.0); // generous: the machine may be busy; the trickle would last 20 s

    // A POST answer that trickles is cut off the same way.
    ScratchFolder dir;
    platform_replacefile("up.txt", "abc", 3);
    t0 = platform_seconds();
    EXPECT_FALSE(httppostfile("up.txt", "a.txt", (s.base() + "/u").c_str(), nullptr, nullptr, nullptr, 1.0));
    EXPECT_LT(platform_seconds() - t0, 10.0);
}

TEST_F(Http, ReceiveResults)
{
    LoopServer s([&](int fd, const std::string&) {
        s.send(fd, "abc");
        // Closes well after the short wait below, even when the test thread is slow to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    // Works on the bare connection, so the three kinds of result of tcpreceive can be seen one by
    // one.
    int fd = tcpconnect("127.0.0.1", s.port(), true);
    ASSERT_GE(fd, 0);
    // The handler runs once a request has arrived, so one is sent by hand. MSG_NOSIGNAL turns a
    // closed connection into an error return in place of a SIGPIPE that would end the test
    // program.
    send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
    char buf[10];
    EXPECT_EQ(tcpreceive(fd, buf, sizeof buf, 2), 3);
    // Here 0 means that the wait ran out and -1 that the peer has closed. This differs from recv,
    // where 0 stands for a closed connection, so callers must not mix the two up.
    EXPECT_EQ(tcpreceive(fd, buf, sizeof buf, 0.05), 0); // wait runs out
    EXPECT_EQ(tcpreceive(fd, buf, sizeof buf, 10), -1);  // peer closed
    close(fd);
    // A name that cannot be resolved gives -1, like any failure to connect, so there is no
    // descriptor to close.
    EXPECT_EQ(tcpconnect("name.invalid", 80, true), -1);
}

} // namespace
