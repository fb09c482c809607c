// A small HTTP/1.1 client over TCP sockets: GET for downloads and a
// multipart/form-data POST for uploads, directly or through an HTTP proxy.
// Every request opens its own connection, sends the whole request, reads until
// the peer closes, a receive wait runs out or the deadline passes, and closes.
// Nothing here shows a message: failures are results, the callers report them.
#pragma once
#include "core/hooks.h"

#include <cstddef>
#include <string>

enum {
    HTTP_PORT = 80,                 // direct connections and the default proxy port
    HTTP_GET_WAIT = 10,             // seconds one GET receive may wait
    HTTP_POST_WAIT = 30,            // seconds one POST receive may wait
    HTTP_POST_RESPONSE_MAX = 1 << 20, // bytes of POST response accepted in all (the
                                      // answer lists every refused record)
    HTTP_BOUNDARY_LENGTH = 10,      // letters of the multipart boundary
};
// Largest GET body accepted; a longer (or endless) response fails.
constexpr size_t HTTP_GET_BODY_MAX = 64u << 20;
// Largest GET header section accepted before the body starts.
constexpr size_t HTTP_GET_HEADER_MAX = 64u << 10;
// Seconds a whole GET may take (connect, send, every receive wait) by default.
constexpr double HTTP_GET_DEADLINE = 120;
// Longest single wait between two looks at the stop test.
constexpr double HTTP_STOP_SLICE = 0.2;

// ---- stop requests ----
// Every wait of a request ends within HTTP_STOP_SLICE once httpstopped (core/hooks.h)
// returns true, and the request fails.

// ---- proxy setting (process-wide) ----
// Sets the proxy (host null or empty = direct connections) and marks it decided.
void proxyset(const char* host, int port);
// Forgets the proxy and marks it undecided: the next request reads the system setting.
void proxyauto();
// If undecided: reads the system setting (http_proxy, else HTTP_PROXY) and marks it decided.
void proxyfromsystem();
// The current setting: false while undecided; host empty = direct.
bool proxycurrent(std::string* host, int* port);

// ---- sockets ----
// Resolves the name (first address), opens a TCP stream socket and connects; with
// blocking off the socket is made non-blocking before connecting (and the connect
// may still be in progress). A failed blocking connect gives -1.
int tcpconnect(const char* host, int port, bool blocking);
// Waits at most timeout seconds until the socket is readable: 0 when the wait runs
// out; otherwise one receive of up to size bytes: its count, -1 if the peer closed,
// -2 on error.
int tcpreceive(int sock, char* buffer, int size, double timeout);

// ---- requests ----
// GET of an "http://host[:port]/path" URL. On success *body holds the (decoded)
// body. deadline: seconds the whole request may take (<= 0: no deadline); a request
// cut off by it fails. A body longer than maxbody fails at once, and *toolarge
// (when given) tells so.
bool httpget(const char* url, std::string* body, double deadline = HTTP_GET_DEADLINE,
             size_t maxbody = HTTP_GET_BODY_MAX, bool* toolarge = nullptr);
// httpget, then the body replaces the file at path (atomically).
bool httpdownload(const char* url, const char* path, double deadline = HTTP_GET_DEADLINE);
// Multipart POST of one file under the upload name ("folder/name" adds a "folder"
// part). The boundary starts with boundaryprefix (null = none). response and
// statusline (either may be null) receive the response body and its status line.
// deadline as for httpget (<= 0: none, only the receive waits bound it); *late
// (when given) is set when the deadline ended the request while an answer was
// arriving, before it was whole (the server trickles it).
bool httppostfile(const char* path, const char* uploadname, const char* url, const char* boundaryprefix,
                  std::string* response, std::string* statusline, double deadline = 0, bool* late = nullptr);

// The response side of a GET, fed the received pieces in order: status test,
// header scan (the body starts after the first run of four CR/LF characters;
// a "transfer-encoding ... chunked" line marks a chunked body) and the limits.
struct HttpGetReader {
    std::string head;        // status line and header lines, up to the body
    std::string body;        // body bytes as received
    bool inbody = false;     // the header has ended
    bool statusseen = false; // the status line has been tested
    bool failed = false;     // 4xx/5xx status or a limit exceeded
    bool toolarge = false;   // the body passed maxbody
    int run = 0;             // consecutive CR/LF characters at the end of head
    size_t maxbody = HTTP_GET_BODY_MAX;
};
// Takes one received piece; false once the request has failed.
bool HttpGetReader_feed(HttpGetReader* r, const char* data, size_t size);
// After the last piece: the body (chunked bodies decoded); false when the request
// failed or no body came.
bool HttpGetReader_finish(HttpGetReader* r, std::string* body);
// Decodes a chunked body in place; stops at an unreadable or zero size and at a
// chunk that would run past the data.
void httpdechunk(std::string& data);

// The response side of a POST, on everything received so far from position *at:
// "100" responses are passed over (*at moves past each); the first other status
// line goes to *statusline and, when its code is 2xx, *ok is set and *response
// (either may be null) receives what follows the header. True when a 100 response
// ended the data, so that the next response must still be received.
bool httppostresponse(const std::string& received, size_t* at, std::string* statusline, std::string* response,
                      bool* ok);

// One draw of a multipart boundary: HTTP_BOUNDARY_LENGTH letters from rnd, the
// leading ones replaced by the prefix.
std::string multipartboundary(const char* prefix);
// Splits "http://host[:port]/path" into the host text (as the Host header names
// it), the host to connect to and the port. False for a URL the client refuses.
bool httpsplit(const char* url, std::string* hostheader, std::string* hostname, int* port);
