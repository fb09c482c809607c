// A small HTTP/1.1 client: proxy setting, TCP sockets with poll waits, GET with
// chunked decoding and a multipart/form-data POST.
//
// Sections: proxy setting; URLs; sockets; GET; POST.
//
// Every wait (name lookup, connect, send, receive) is bounded by the request's
// deadline and cut into slices between which a stop request is noticed, so a
// download thread that a caller has given up on returns by itself instead of being
// killed, and Ctrl-C ends an upload within a second; received data is bounded too
// (GET header and body, POST response).
#include "net/http.h"

#include "core/numbers.h"
#include "core/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

bool (*httpstopped)() = [] { return platform_stoprequests() > 0; };

// ---------------------------------------------------------------- proxy setting

namespace {
struct ProxyState {
    std::mutex lock;
    bool decided = false;   // false: the next request reads the system setting
    std::string host;       // empty: direct connections
    int port = HTTP_PORT;
    std::string noproxy;    // no_proxy list of the system setting ("" when set by hand)
};
ProxyState proxy;

std::string envtext(const char* a, const char* b)
{
    const char* v = getenv(a);
    if (!v || !*v)
        v = getenv(b);
    return v ? v : "";
}

// Host and port of a "host[:port]" text; port 80 without a colon.
void splitproxy(const std::string& text, std::string* host, int* port)
{
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *port = HTTP_PORT;
    if (colon != std::string::npos)
        *port = (int)(uint16_t)strtol(text.c_str() + colon + 1, nullptr, 10);
}

// True when the no_proxy list names the host: "*", the host itself, or a domain
// it lies in (".example.org" and "example.org" both cover "www.example.org").
bool noproxyfor(const std::string& list, const std::string& host)
{
    if (list.empty())
        return false;
    char** entries = explode(",", list.c_str());
    bool hit = false;
    for (int i = 0; i < explodesegs(entries) && !hit; i++) {
        std::string e = entries[i];
        while (!e.empty() && (e.front() == ' ' || e.front() == '\t'))
            e.erase(0, 1);
        while (!e.empty() && (e.back() == ' ' || e.back() == '\t'))
            e.pop_back();
        if (e == "*") {
            hit = true;
            break;
        }
        size_t colon = e.rfind(':');
        if (colon != std::string::npos && e.find(']') == std::string::npos)
            e.erase(colon);
        while (!e.empty() && e.front() == '.')
            e.erase(0, 1);
        if (e.empty())
            continue;
        if (strsamei(host.c_str(), e.c_str()))
            hit = true;
        else if (host.size() > e.size() && host[host.size() - e.size() - 1] == '.'
                 && strsamei(host.c_str() + host.size() - e.size(), e.c_str()))
            hit = true;
    }
    explodefree(entries);
    return hit;
}
} // namespace

void proxyset(const char* host, int port)
{
    std::lock_guard<std::mutex> hold(proxy.lock);
    proxy.host = host ? host : "";
    proxy.port = (int)(uint16_t)port;
    proxy.noproxy.clear();
    proxy.decided = true;
}

void proxyauto()
{
    std::lock_guard<std::mutex> hold(proxy.lock);
    proxy.host.clear();
    proxy.port = HTTP_PORT;
    proxy.noproxy.clear();
    proxy.decided = false;
}

void proxyfromsystem()
{
    std::lock_guard<std::mutex> hold(proxy.lock);
    if (proxy.decided)
        return;
    std::string v = envtext("http_proxy", "HTTP_PROXY");
    if (v.size() >= 7 && strsamei(v.substr(0, 7).c_str(), "http://"))
        v.erase(0, 7);
    while (!v.empty() && v.back() == '/')
        v.pop_back();
    proxy.host.clear();
    proxy.port = HTTP_PORT;
    if (!v.empty())
        splitproxy(v, &proxy.host, &proxy.port);
    proxy.noproxy = proxy.host.empty() ? "" : envtext("no_proxy", "NO_PROXY");
    proxy.decided = true;
}

bool proxycurrent(std::string* host, int* port)
{
    std::lock_guard<std::mutex> hold(proxy.lock);
    *host = proxy.host;
    *port = proxy.port;
    return proxy.decided;
}

// ---------------------------------------------------------------- URLs

bool httpsplit(const char* url, std::string* hostheader, std::string* hostname, int* port)
{
    if (!url || strncmp(url, "http://", 7) != 0)
        return false;
    for (const char* c = url; *c; c++)
        if ((unsigned char)*c <= ' ' || *c == 0x7f)
            return false; // would break the request line
    const char* start = url + 7;
    const char* slash = strchr(start, '/');
    if (!slash || slash == start)
        return false;
    std::string host(start, slash - start);
    *hostheader = host;
    *port = HTTP_PORT;
    size_t colon = host.rfind(':');
    if (host[0] == '[') { // "[::1]:8080"
        size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        if (close + 1 < host.size() && host[close + 1] != ':')
            return false;
        colon = close + 1 < host.size() ? close + 1 : std::string::npos;
        *hostname = host.substr(1, close - 1);
    } else
        *hostname = host.substr(0, colon);
    if (colon != std::string::npos) {
        std::string digits = host.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *port = atoi(digits.c_str());
        if (*port < 1 || *port > 65535)
            return false;
    }
    return !hostname->empty();
}

// ---------------------------------------------------------------- sockets

namespace {
// Absolute end time of a request from its deadline in seconds (0: none).
double endtime(double deadline)
{
    return deadline > 0 ? platform_seconds() + deadline : 0;
}

// The wait allowed now: at most wait seconds, never past end. Negative when end has passed.
double waitwithin(double wait, double end)
{
    if (end <= 0)
        return wait;
    double left = end - platform_seconds();
    return left <= 0 ? -1 : mind(wait, left);
}

int pollms(double seconds)
{
    return seconds <= 0 ? 0 : (int)mind(ceil(seconds * 1000), 1e9);
}

void setblocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

addrinfo* resolve(const char* host, int port)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service.c_str(), &hints, &list) != 0)
        return nullptr;
    return list;
}

// A name lookup in a thread of its own, which owns everything it uses: the caller
// waits in slices, and when it gives up (deadline or stop) the thread is detached
// and frees its answer itself when the lookup ends.
struct Lookup {
    std::string host;
    int port = 0;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, abandoned = false;
    addrinfo* list = nullptr;
};

bool stopnow()
{
    return httpstopped && httpstopped();
}

addrinfo* resolvewithin(const char* host, int port, double end)
{
    // Numeric addresses need no lookup service: answered at once.
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service.c_str(), &hints, &list) == 0)
        return list;

    auto job = std::make_shared<Lookup>();
    job->host = host;
    job->port = port;
    std::thread([job] {
        addrinfo* found = resolve(job->host.c_str(), job->port);
        std::lock_guard<std::mutex> hold(job->lock);
        if (job->abandoned) {
            if (found)
                freeaddrinfo(found);
        } else
            job->list = found;
        job->done = true;
        job->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(job->lock);
    while (!job->done && !stopnow() && !(end > 0 && platform_seconds() >= end))
        job->ended.wait_for(hold, std::chrono::duration<double>(HTTP_STOP_SLICE));
    if (!job->done) {
        job->abandoned = true;
        return nullptr;
    }
    return job->list;
}

// poll() in slices of HTTP_STOP_SLICE for at most seconds: its result, or -3 when a
// stop request came first.
int pollstop(pollfd* p, double seconds)
{
    double until = platform_seconds() + seconds;
    for (;;) {
        if (stopnow())
            return -3;
        double left = until - platform_seconds();
        int r = poll(p, 1, pollms(mind(left, HTTP_STOP_SLICE)));
        if (r != 0 || left <= HTTP_STOP_SLICE)
            return r;
    }
}

// Connects to the first address of the name that accepts, every wait within end
// (0: no limit but the connect waits of wait seconds). The socket is left non-blocking.
int connectwithin(const char* host, int port, double wait, double end)
{
    addrinfo* list = resolvewithin(host, port, end);
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        setblocking(fd, false);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        bool ok = false;
        if (errno == EINPROGRESS) {
            double w = waitwithin(wait, end);
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (w > 0 && pollstop(&p, w) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                ok = true;
        }
        if (!ok) {
            close(fd);
            fd = -1;
        }
    }
    if (list)
        freeaddrinfo(list);
    return fd;
}

// Sends every byte; fails when a wait of wait seconds passes without progress,
// when end passes, or on an error.
bool sendall(int fd, const char* data, size_t size, double wait, double end)
{
    size_t sent = 0;
    while (sent < size) {
        double w = waitwithin(wait, end);
        if (w < 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        int r = pollstop(&p, w);
        if (r < 0 && r != -3 && errno == EINTR)
            continue;
        if (r != 1)
            return false;
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

// Where a request for this URL connects: the proxy, or the URL's own host and port.
void connectiontarget(const std::string& urlhost, int urlport, std::string* host, int* port)
{
    proxyfromsystem();
    std::lock_guard<std::mutex> hold(proxy.lock);
    if (!proxy.host.empty() && !noproxyfor(proxy.noproxy, urlhost)) {
        *host = proxy.host;
        *port = proxy.port;
    } else {
        *host = urlhost;
        *port = urlport;
    }
}

// Opens the connection for a URL and sends the request; -1 on any failure.
int openrequest(const std::string& hostname, int urlport, const std::string& request, double wait, double end)
{
    std::string host;
    int port;
    connectiontarget(hostname, urlport, &host, &port);
    int fd = connectwithin(host.c_str(), port, wait, end);
    if (fd < 0)
        return -1;
    if (!sendall(fd, request.data(), request.size(), wait, end)) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the request's end time has passed.
bool pastend(double end)
{
    return end > 0 && platform_seconds() >= end;
}
} // namespace

int tcpconnect(const char* host, int port, bool blocking)
{
    if (!blocking) {
        addrinfo* list = resolve(host, port);
        if (!list)
            return -1;
        int fd = socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
        if (fd >= 0) {
            setblocking(fd, false);
            if (connect(fd, list->ai_addr, list->ai_addrlen) != 0 && errno != EINPROGRESS) {
                close(fd);
                fd = -1;
            }
        }
        freeaddrinfo(list);
        return fd;
    }
    // Blocking: every address of the name in turn until one accepts ("localhost"
    // may name ::1 first while the server listens on 127.0.0.1 only).
    addrinfo* list = resolve(host, port);
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (list)
        freeaddrinfo(list);
    return fd;
}

int tcpreceive(int sock, char* buffer, int size, double timeout)
{
    double end = platform_seconds() + nonegd(timeout);
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        int r = pollstop(&p, end - platform_seconds());
        if (r == -3)
            return -2; // a stop request ends the wait like an error
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -2;
        if (r == 0)
            return 0;
        ssize_t n = recv(sock, buffer, (size_t)nonegi(size), 0);
        if (n > 0)
            return (int)n;
        if (n == 0)
            return -1;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (platform_seconds() >= end)
                return 0;
            continue;
        }
        return -2;
    }
}

// ---------------------------------------------------------------- GET

namespace {
// The status code of "HTTP/%d.%d %d", or -1 when the text does not start so.
int statuscode(const std::string& head)
{
    if (head.compare(0, 5, "HTTP/") != 0)
        return -1;
    const char* p = head.c_str() + 5;
    char* next;
    strtol(p, &next, 10);
    if (next == p || *next != '.')
        return -1;
    p = next + 1;
    strtol(p, &next, 10);
    if (next == p)
        return -1;
    p = next;
    long code = strtol(p, &next, 10);
    if (next == p || code < 0 || code > 100000)
        return -1;
    return (int)code;
}

// True when the letters of word occur in line in order from position from (ASCII
// case ignored, anything may lie between them); *after is the position past them.
bool lettersinorder(const std::string& line, size_t from, const char* word, size_t* after)
{
    size_t i = from;
    for (const char* w = word; *w; w++) {
        while (i < line.size() && lc(line[i]) != *w)
            i++;
        if (i >= line.size())
            return false;
        i++;
    }
    *after = i;
    return true;
}

bool chunkedheader(const std::string& head)
{
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        size_t after;
        if (lettersinorder(line, 0, "transfer-encoding", &after) && lettersinorder(line, after, "chunked", &after))
            return true;
        start = end + 1;
    }
    return false;
}

bool isspacechar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes a chunked body in place. Each chunk: a hex size (read like "%X"), the
// rest of its line, the bytes, and the line end after them. Decoding stops at a
// size that cannot be read or is 0, and at a chunk that would run past the data.
} // namespace

void httpdechunk(std::string& data)
{
    size_t len = data.size(), in = 0, out = 0;
    for (;;) {
        size_t p = in;
        while (p < len && isspacechar(data[p]))
            p++;
        if (p < len && data[p] == '+')
            p++;
        if (p + 1 < len && data[p] == '0' && (data[p + 1] == 'x' || data[p + 1] == 'X') && p + 2 < len && hexdigit(data[p + 2]) >= 0)
            p += 2;
        size_t digits = p, size = 0;
        bool huge = false;
        while (p < len && hexdigit(data[p]) >= 0) {
            if (size > len)
                huge = true;
            else
                size = size * 16 + (size_t)hexdigit(data[p]);
            p++;
        }
        if (p == digits || (size == 0 && !huge))
            break;
        size_t nl = data.find('\n', p);
        if (nl == std::string::npos)
            break;
        size_t start = nl + 1;
        if (huge || size > len - start)
            break;
        memmove(&data[out], &data[start], size);
        out += size;
        in = start + size;
        nl = data.find('\n', in);
        in = nl == std::string::npos ? len : nl + 1;
    }
    data.resize(out);
}

bool HttpGetReader_feed(HttpGetReader* r, const char* data, size_t size)
{
    if (r->failed)
        return false;
    size_t i = 0;
    for (; i < size && !r->inbody; i++) {
        char c = data[i];
        r->head += c;
        r->run = c == '\r' || c == '\n' ? r->run + 1 : 0;
        if (r->run == 4)
            r->inbody = true;
    }
    if (!r->statusseen && (r->inbody || r->head.find('\n') != std::string::npos)) {
        r->statusseen = true;
        int code = statuscode(r->head);
        if (code >= 0 && code / 100 > 3)
            r->failed = true;
    }
    if (!r->inbody && r->head.size() > HTTP_GET_HEADER_MAX)
        r->failed = true;
    if (!r->failed && i < size) {
        if (r->body.size() + (size - i) > std::min(r->maxbody, HTTP_GET_BODY_MAX))
            r->failed = r->toolarge = true;
        else {
            if (r->body.size() + (size - i) > r->body.capacity())
                r->body.reserve(r->body.size() + r->body.size() / 2 + (size - i));
            r->body.append(data + i, size - i);
        }
    }
    if (r->failed) {
        r->body.clear();
        r->body.shrink_to_fit();
    }
    return !r->failed;
}

bool HttpGetReader_finish(HttpGetReader* r, std::string* body)
{
    body->clear();
    if (r->failed || !r->inbody || r->body.empty())
        return false;
    if (chunkedheader(r->head))
        httpdechunk(r->body);
    *body = std::move(r->body);
    r->body.clear();
    return true;
}

bool httpget(const char* url, std::string* body, double deadline, size_t maxbody, bool* toolarge)
{
    body->clear();
    if (toolarge)
        *toolarge = false;
    std::string hostheader, hostname;
    int port;
    if (!httpsplit(url, &hostheader, &hostname, &port))
        return false;
    double end = endtime(deadline);
    std::string request = std::string("GET ") + url + " HTTP/1.1\r\nHost: " + hostheader + "\r\nConnection: close\r\n\r\n";
    int fd = openrequest(hostname, port, request, HTTP_GET_WAIT, end);
    if (fd < 0)
        return false;

    HttpGetReader reader;
    reader.maxbody = maxbody;
    bool cutoff = false;
    char buffer[1000];
    for (;;) {
        double w = waitwithin(HTTP_GET_WAIT, end);
        if (w < 0) {
            cutoff = true;
            break;
        }
        int n = tcpreceive(fd, buffer, sizeof buffer, w);
        if (n <= 0) {
            cutoff = n == 0 && pastend(end);
            break;
        }
        if (!HttpGetReader_feed(&reader, buffer, (size_t)n))
            break;
    }
    close(fd);
    if (toolarge)
        *toolarge = reader.toolarge;
    return !cutoff && !stopnow() && HttpGetReader_finish(&reader, body);
}

bool httpdownload(const char* url, const char* path, double deadline)
{
    std::string body;
    if (!httpget(url, &body, deadline))
        return false;
    return platform_replacefile(path, body.data(), body.size());
}

// ---------------------------------------------------------------- POST

std::string multipartboundary(const char* prefix)
{
    std::string b(HTTP_BOUNDARY_LENGTH, 'A');
    for (char& c : b) {
        char base = rnd(2) ? 'a' : 'A';
        c = (char)(base + rnd(26));
    }
    if (prefix)
        for (size_t i = 0; prefix[i] && i < b.size(); i++)
            b[i] = prefix[i];
    return b;
}

namespace {
struct Part {
    std::string name;
    bool hasfilename;
    std::string filename;
    std::string data;
};

// Boundary redraws before a POST gives up (only a prefix that leaves almost no
// letters to draw could ever need them).
constexpr int BOUNDARY_DRAWS = 1000;

// The integer after the first space of a status line (0 when none).
int poststatus(const std::string& line)
{
    size_t space = line.find(' ');
    if (space == std::string::npos)
        return 0;
    long code = strtol(line.c_str() + space + 1, nullptr, 10);
    return code < 0 || code > 100000 ? 0 : (int)code;
}
} // namespace

bool httppostresponse(const std::string& received, size_t* at, std::string* statusline, std::string* response,
                      bool* ok)
{
    for (;;) {
        size_t lineend = received.find("\r\n", *at);
        std::string line = received.substr(*at, lineend == std::string::npos ? std::string::npos : lineend - *at);
        int code = poststatus(line);
        if (code == 100) {
            size_t next = received.find("\r\n\r\n", *at);
            if (next == std::string::npos || next + 4 >= received.size()) {
                *at = next == std::string::npos ? *at : next + 4;
                return next != std::string::npos;
            }
            *at = next + 4;
            continue;
        }
        if (statusline)
            *statusline = line;
        if (code >= 200 && code <= 299) {
            *ok = true;
            size_t bodyat = received.find("\r\n\r\n", *at);
            if (response && bodyat != std::string::npos)
                *response = received.substr(bodyat + 4);
        }
        return false;
    }
}

bool httppostfile(const char* path, const char* uploadname, const char* url, const char* boundaryprefix,
                  std::string* response, std::string* statusline, double deadline, bool* late)
{
    if (late)
        *late = false;
    if (response)
        response->clear();
    if (statusline)
        statusline->clear();
    if (!path || !platform_isfile(path))
        return false;
    std::string hostheader, hostname;
    int port;
    if (!httpsplit(url, &hostheader, &hostname, &port))
        return false;
    std::string filedata;
    if (!platform_readwhole(path, filedata))
        return false;

    std::vector<Part> parts;
    std::string name = uploadname ? uploadname : "";
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
        parts.push_back({"folder", false, "", name.substr(0, slash)});
        name.erase(0, slash + 1);
    }
    parts.push_back({"data", true, name, std::move(filedata)});

    std::string boundary;
    for (int draw = 0;; draw++) {
        if (draw == BOUNDARY_DRAWS)
            return false;
        boundary = multipartboundary(boundaryprefix);
        bool clash = false;
        for (const Part& p : parts)
            clash = clash || p.data.find(boundary) != std::string::npos;
        if (!clash)
            break;
    }

    size_t length = 0;
    for (const Part& p : parts) {
        length += 2 + boundary.size() + 2 + strlen("Content-Disposition: form-data; name=\"\"") + p.name.size();
        if (p.hasfilename)
            length += strlen("; filename=\"\"") + p.filename.size();
        length += 4 + p.data.size() + 2;
    }
    length += 2 + boundary.size() + 2 + 2;
    std::string body;
    body.reserve(length);
    for (const Part& p : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.hasfilename)
            body += "; filename=\"" + p.filename + "\"";
        body += "\r\n\r\n";
        body += p.data;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";

    std::string request = std::string("POST ") + url + " HTTP/1.1\r\nHost: " + hostheader + "\r\nContent-Length: "
        + std::to_string(length) + "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n" + body;
    double end = endtime(deadline);
    int fd = openrequest(hostname, port, request, HTTP_POST_WAIT, end);
    if (fd < 0)
        return false;

    // Responses "100 Continue" are skipped; every round of receiving must bring
    // something new, and the whole exchange stays within the response limit.
    std::string received;
    size_t at = 0; // start of the response being read
    std::vector<char> buffer(16384);
    bool ok = false;
    for (;;) {
        size_t before = received.size();
        int n;
        bool over = false;
        for (;;) {
            double w = waitwithin(HTTP_POST_WAIT, end);
            if (w < 0) {
                n = -3;
                break;
            }
            n = tcpreceive(fd, buffer.data(), (int)buffer.size(), w);
            if (n <= 0)
                break;
            if (received.size() + (size_t)n > HTTP_POST_RESPONSE_MAX) {
                over = true;
                break;
            }
            received.append(buffer.data(), (size_t)n);
        }
        if (late && !ok && (n == -3 || pastend(end)) && !stopnow() && received.size() > at)
            *late = true;
        if (over || n == -3 || pastend(end) || stopnow() || received.size() == before)
            break;
        bool more = httppostresponse(received, &at, statusline, response, &ok);
        if (!more || n != 0)
            break;
    }
    close(fd);
    return ok;
}
