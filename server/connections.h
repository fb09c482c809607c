// The connection handling of zelvar-server, on libmicrohttpd: a few polling
// threads read and write every connection without blocking (epoll), so that slow,
// idle or stalled clients and clients that never read their answers cost a socket
// and a bounded buffer, never a thread. Routes see only whole, bounded requests:
// GET and HEAD are answered on the polling thread (they read memory and small
// files); a POST's form fields are parsed as they arrive, and the complete upload
// goes to a fixed pool of worker threads, whose answer the connection then sends.
//
// Bounds: the request line and headers within a few seconds of the connection (or
// of the previous answer on a kept-alive connection), no pause longer than that
// within a request, the whole request within a limit; open connections per peer
// address and in all; request bodies by their size, and the body bytes held at
// once per address and in all, counted as they are received (an announced length
// reserves nothing). No byte ranges: every GET is answered whole. A connection is
// kept after an answer only when the request asked for it ("Connection:
// keep-alive"): the clients read an answer until the server closes.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct HttpOptions {
    double headerseconds = 5;        // request line and headers in within this; also the longest pause
    double requestseconds = 120;     // the whole request, body included
    int peraddress = 32;             // open connections of one peer address
    int connections = 1024;          // open connections in all
    size_t maxbody = 4u << 20;       // largest request body accepted (413 beyond)
    size_t held = 256u << 20;        // body bytes held at once over all connections
    size_t heldperaddress = 64u << 20; // body bytes held at once for one peer address
    int workers = 16;                // threads that answer uploads
    int pollers = 4;                 // threads that read and write the connections
    std::function<void(const std::string&)> log; // the library's own complaints, one line each
};

// One answer of a route: status, body and type.
struct ServerAnswer {
    int status = 200;
    std::string body;
    std::string type = "text/plain";
};

// One whole request as a route sees it.
struct HttpRequest {
    std::string method;   // "GET", "HEAD" or "POST"
    std::string path;     // the path, unescaped, without the "http://host" of an absolute target and without the query
    std::string remote;   // the peer's address and port, "a.b.c.d:port"
    // A multipart/form-data POST's fields "data" (a file) and "folder".
    bool hasdata = false;
    std::string filename, data, folder;
};
using HttpRoute = std::function<ServerAnswer(const HttpRequest&)>;

struct HttpServer;
struct HttpServerCloser {
    void operator()(HttpServer* s) const;
};
// Serves on the listening socket (bound and listening; the server owns it from
// now on): get answers GET and HEAD, upload answers a POST to uploadpath. Null, with
// *error set, when the server cannot start.
std::unique_ptr<HttpServer, HttpServerCloser> HttpServer_start(int listenfd, const HttpOptions& options, HttpRoute get,
                                                               HttpRoute upload, const std::string& uploadpath,
                                                               std::string* error);
// Takes no new connections, lets the requests under way be answered (for at most
// grace seconds), then closes every connection and ends the threads.
void HttpServer_stop(HttpServer* s, double grace);
