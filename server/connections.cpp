// Connection handling on libmicrohttpd; see connections.h.
//
// Sections: records; helpers; deadlines (the sweeper); form fields and held
// bytes; the request handler; connection and request ends; workers; start and stop.
//
// Two records per client: a Conn per TCP connection (the socket context, made and
// dropped by the connection notices), a Request per HTTP request on it (the
// request context, made at the handler's first call, dropped when the request
// completes). The library calls the handler for a connection from one polling
// thread at a time; what the sweeper and the workers share with it is guarded by
// HttpServer::lock.
#include "server/connections.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct HttpServer;
namespace {

// ---- records ----

// What a connection is doing, for the deadlines.
enum Phase {
    WAITING,   // for the request line and headers (of the first or of the next request)
    RECEIVING, // a request body
    ANSWERING, // a worker or the library has the request: no deadline of ours
};

struct Conn {
    int fd = -1;
    std::string address;   // the peer's address, without the port
    std::string remote;    // address and port
    Phase phase = WAITING;
    bool first = true;     // no request has been answered on it yet
    double since = 0;      // start of the phase (seconds, steady clock)
    double lastbyte = 0;   // last body bytes (RECEIVING)
    bool cut = false;      // the sweeper ended it: nothing more is answered
    bool readshut = false;
    double cutat = 0;
};

struct Request {
    HttpServer* server = nullptr;
    HttpRequest req;
    Conn* conn = nullptr;
    MHD_Connection* mhd = nullptr;
    MHD_PostProcessor* pp = nullptr;
    bool upload = false;      // a POST to the upload path, body being read
    bool expect = false;      // the client waits for "100 Continue" before its body
    long long announced = -1; // Content-Length, -1 = none
    size_t received = 0;      // body bytes received
    size_t held = 0;          // of them held in req.data and req.folder (counted in the server's budgets)
    int refusal = 0;          // status of a refusal decided while the body came, 0 = none
    std::string refusaltext;
    bool queued = false;      // a worker has it, or an answer is queued
    bool ready = false;       // the worker's answer is in answer
    ServerAnswer answer;
};

constexpr double SWEEP_SECONDS = 0.2;
constexpr double DRAIN_SECONDS = 2;   // a cut connection's answer is left to be read this long
constexpr size_t FORM_BUFFER = 16384; // the form parser's buffer: the longest part header line
constexpr size_t FOLDER_MAX = 1000;
constexpr size_t DISCARD_FACTOR = 2;  // a refused body is passed over up to this many times the largest body   // bytes of the "folder" field
constexpr size_t CONNECTION_MEMORY = 64u << 10; // the library's buffers per connection (request headers included)

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct HttpServer {
    HttpOptions options;
    HttpRoute get, upload;
    std::string uploadpath;
    int listenfd = -1;
    MHD_Daemon* daemon = nullptr;

    std::mutex lock; // guards what follows
    std::map<Conn*, std::unique_ptr<Conn>> conns;
    std::map<std::string, size_t> heldby; // body bytes held per peer address
    size_t held = 0;
    int active = 0;                       // requests begun and not completed
    std::condition_variable idle;         // active reached 0
    std::deque<Request*> jobs;
    std::condition_variable work;
    bool finishing = false;               // workers end once the jobs are done

    std::vector<std::thread> workers;
    std::thread sweeper;
    std::atomic<bool> sweeping{true};
};

namespace {

// ---- helpers ----

std::string addresstext(const sockaddr* sa, std::string* remote)
{
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (sa && sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &((const sockaddr_in*)sa)->sin_addr, text, sizeof text);
        port = ntohs(((const sockaddr_in*)sa)->sin_port);
    } else if (sa && sa->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &((const sockaddr_in6*)sa)->sin6_addr, text, sizeof text);
        port = ntohs(((const sockaddr_in6*)sa)->sin6_port);
    }
    *remote = std::string(text) + ":" + std::to_string(port);
    return text;
}

// The path of a request target: an absolute target ("http://host/path") loses its
// scheme and host.
std::string targetpath(const char* url)
{
    std::string u = url ? url : "";
    if (strncasecmp(u.c_str(), "http://", 7) == 0) {
        size_t slash = u.find('/', 7);
        u = slash == std::string::npos ? "/" : u.substr(slash);
    }
    size_t q = u.find('?');
    if (q != std::string::npos)
        u.resize(q);
    return u;
}

// Whether the client asked to keep the connection ("Connection: keep-alive").
// Others get their answer and the end of the connection: the clients in the field
// read an answer until the server closes.
bool keepalive(MHD_Connection* c)
{
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONNECTION);
    return v && strcasestr(v, "keep-alive") != nullptr;
}

MHD_Result queue(MHD_Connection* c, const ServerAnswer& a, bool close = false)
{
    close = close || !keepalive(c);
    MHD_Response* r = MHD_create_response_from_buffer(a.body.size(), (void*)a.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.type.c_str());
    if (close)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(c, (unsigned)a.status, r);
    MHD_destroy_response(r);
    return ok;
}

ServerAnswer plain(int status, const std::string& text)
{
    return {status, text, "text/plain"};
}

// ---- deadlines (the sweeper) ----

const char TIMEOUT_ANSWER[] = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n"
                              "Connection: close\r\n\r\nRequest timed out\n";

// Ends a connection that ran out of time: a client that has not been answered yet
// gets "408" and the end of the stream, and its further bytes are still read for
// a moment so that it reads the answer rather than a reset; then the reading side
// goes too, which ends the connection in the library. Only the library ever
// closes the socket (after its closing notice, which takes the lock held here).
void cut(Conn* c, bool answer, double t)
{
    c->cut = true;
    c->cutat = t;
    if (answer) {
        ssize_t n = send(c->fd, TIMEOUT_ANSWER, sizeof TIMEOUT_ANSWER - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
        shutdown(c->fd, SHUT_WR);
    } else {
        shutdown(c->fd, SHUT_RDWR);
        c->readshut = true;
    }
}

void sweep(HttpServer* s)
{
    while (s->sweeping) {
        std::this_thread::sleep_for(std::chrono::duration<double>(SWEEP_SECONDS));
        double t = now();
        std::lock_guard<std::mutex> hold(s->lock);
        for (auto& [key, c] : s->conns) {
            if (c->cut) {
                if (!c->readshut && t - c->cutat > DRAIN_SECONDS) {
                    shutdown(c->fd, SHUT_RD);
                    c->readshut = true;
                }
                continue;
            }
            // A kept-alive connection that sends no next request just ends; one
            // that never finished its first request line and headers, or that
            // paused in a body or took too long over it, is answered 408.
            if (c->phase == WAITING && t - c->since > s->options.headerseconds)
                cut(c.get(), c->first, t);
            else if (c->phase == RECEIVING
                     && (t - c->lastbyte > s->options.headerseconds || t - c->since > s->options.requestseconds))
                cut(c.get(), true, t);
        }
    }
}

// ---- form fields and held bytes ----

// Counts n more body bytes held for the request; false (with the refusal set)
// when the address's or the server's budget has no room for them.
bool hold(HttpServer* s, Request* r, size_t n)
{
    std::lock_guard<std::mutex> guard(s->lock);
    size_t& mine = s->heldby[r->conn->address];
    if (s->held + n > s->options.held || mine + n > s->options.heldperaddress) {
        r->refusal = 503;
        r->refusaltext = "The server is busy; please send again later.\n";
        return false;
    }
    mine += n;
    s->held += n;
    r->held += n;
    return true;
}

void release(HttpServer* s, Request* r)
{
    std::lock_guard<std::mutex> guard(s->lock);
    auto it = s->heldby.find(r->conn->address);
    if (it != s->heldby.end()) {
        it->second -= std::min(it->second, r->held);
        if (it->second == 0)
            s->heldby.erase(it);
    }
    s->held -= std::min(s->held, r->held);
    r->held = 0;
}


// The form parser's fields: "data" (the results file) and "folder" are kept,
// anything else is passed over. Returning MHD_NO ends the parse (a refusal).
MHD_Result field(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                 const char* data, uint64_t, size_t size)
{
    Request* r = (Request*)cls;
    HttpRequest& q = r->req;
    std::string* into = nullptr;
    if (key && strcmp(key, "data") == 0 && filename) {
        if (!q.hasdata)
            q.filename = filename;
        q.hasdata = true;
        into = &q.data;
    } else if (key && strcmp(key, "folder") == 0) {
        if (q.folder.size() + size > FOLDER_MAX) {
            r->refusal = 400;
            r->refusaltext = "The form field \"folder\" is too long\n";
            return MHD_NO;
        }
        into = &q.folder;
    }
    if (!into || size == 0)
        return MHD_YES;
    if (!hold(r->server, r, size))
        return MHD_NO;
    into->append(data, size);
    return MHD_YES;
}

// ---- the request handler ----

Conn* connof(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? (Conn*)info->socket_context : nullptr;
}

MHD_Result answerrefusal(MHD_Connection* c, Request* r)
{
    {
        std::lock_guard<std::mutex> guard(r->server->lock);
        r->conn->phase = ANSWERING;
    }
    return queue(c, plain(r->refusal, r->refusaltext), true);
}

// A refusal: answered at once when the body has not begun; one decided while the
// body comes is answered once the body is in (the library answers only whole
// requests), its further bytes passed over. Either way the connection closes
// after the answer.
MHD_Result refuse(MHD_Connection* c, Request* r, int status, const std::string& text)
{
    r->queued = true;
    r->refusal = status;
    r->refusaltext = text;
    std::string().swap(r->req.data); // what it held goes back to the budgets at once
    release(r->server, r);
    // Answered before the body is read when the client waits for leave to send it
    // ("Expect: 100-continue") or announced more than is ever passed over, else
    // once the body is in, so that the client, which sends its whole request
    // before it reads, reads the answer rather than a reset.
    if (r->received == 0 && (r->expect || r->announced > (long long)(DISCARD_FACTOR * r->server->options.maxbody + FORM_BUFFER)))
        return answerrefusal(c, r);
    return MHD_YES; // the body's deadlines still hold
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* data, size_t* size, void** context)
{
    HttpServer* s = (HttpServer*)cls;
    Request* r = (Request*)*context;
    if (!r) {
        Conn* conn = connof(c);
        if (!conn)
            return MHD_NO;
        auto made = std::make_unique<Request>();
        r = made.get();
        r->server = s;
        r->conn = conn;
        r->mhd = c;
        r->req.method = method;
        r->req.path = targetpath(url);
        r->req.remote = conn->remote;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            if (conn->cut)
                return MHD_NO;
            s->active++;
            *context = made.release();
            double t = now();
            conn->phase = RECEIVING;
            conn->since = conn->lastbyte = t;
        }
        // Everything but an upload is answered at the next call, once the request
        // is whole (an answer queued before that would end a kept-alive connection).
        if (r->req.method != "POST" || r->req.path != s->uploadpath)
            return MHD_YES;
        // An upload: its announced size and form are looked at before any of the
        // body is read (so "Expect: 100-continue" is answered by the refusal).
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        const char* expect = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
        r->expect = expect && strcasecmp(expect, "100-continue") == 0;
        if (length)
            r->announced = (long long)std::min(strtoull(length, nullptr, 10), (unsigned long long)1 << 62);
        if (r->announced > (long long)s->options.maxbody)
            return refuse(c, r, 413, "413 Upload too large\n");
        r->pp = MHD_create_post_processor(c, FORM_BUFFER, field, r);
        const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (!r->pp || !type || strncasecmp(type, "multipart/form-data", 19) != 0)
            return refuse(c, r, 400, "No results file (form field \"data\") in the request\n");
        r->upload = true;
        return MHD_YES;
    }
    if (!r->upload && !r->queued) {
        if (*size > 0) {
            // A body where none belongs: passed over, as many bytes as a form field.
            r->received += *size;
            *size = 0;
            return r->received > FORM_BUFFER ? MHD_NO : MHD_YES;
        }
        r->queued = true;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            r->conn->phase = ANSWERING;
        }
        bool get = r->req.method == "GET" || r->req.method == "HEAD";
        if (!get)
            return queue(c, plain(r->req.method == "POST" ? 404 : 405,
                                  r->req.method == "POST" ? "Not found\n" : "Method not allowed\n"));
        return queue(c, s->get(r->req));
    }
    if (r->queued && !r->ready) {
        // A refused or cut request's further body bytes are passed over, as many
        // as the largest body; then the refusal is answered.
        if (*size == 0) {
            bool cut;
            {
                std::lock_guard<std::mutex> guard(s->lock);
                cut = r->conn->cut;
            }
            // A cut request has had its 408 and sent all it had: it just ends.
            return r->refusal && !cut ? answerrefusal(c, r) : MHD_NO;
        }
        {
            std::lock_guard<std::mutex> guard(s->lock);
            r->conn->lastbyte = now();
        }
        r->received += *size;
        *size = 0;
        return r->received > DISCARD_FACTOR * s->options.maxbody + FORM_BUFFER ? MHD_NO : MHD_YES;
    }
    if (r->ready) {
        r->ready = false;
        return queue(c, r->answer);
    }
    if (*size > 0) {
        {
            std::lock_guard<std::mutex> guard(s->lock);
            if (r->conn->cut) {
                *size = 0;
                r->queued = true;
                return MHD_YES;
            }
            r->conn->lastbyte = now();
        }
        r->received += *size;
        if (r->received > s->options.maxbody) {
            *size = 0;
            return refuse(c, r, 413, "413 Upload too large\n");
        }
        if (MHD_post_process(r->pp, data, *size) != MHD_YES) {
            *size = 0;
            if (r->refusal)
                return refuse(c, r, r->refusal, r->refusaltext);
            return refuse(c, r, 400, "The upload is not a well-formed multipart/form-data request\n");
        }
        *size = 0;
        return MHD_YES;
    }
    // The whole body is in: the upload goes to a worker, the connection waits.
    MHD_destroy_post_processor(r->pp);
    r->pp = nullptr;
    if (!r->req.hasdata) {
        refuse(c, r, 400, "No results file (form field \"data\") in the request\n");
        return answerrefusal(c, r);
    }
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->finishing) {
            r->queued = true;
            r->conn->phase = ANSWERING;
            MHD_suspend_connection(c);
            s->jobs.push_back(r);
        }
    }
    if (!r->queued) {
        // The workers have ended: the server is stopping.
        refuse(c, r, 503, "The server is stopping; please send again later.\n");
        return answerrefusal(c, r);
    }
    s->work.notify_one();
    return MHD_YES;
}

// ---- connection and request ends ----

void completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode)
{
    HttpServer* s = (HttpServer*)cls;
    std::unique_ptr<Request> r((Request*)*context);
    *context = nullptr;
    if (!r)
        return;
    if (r->pp)
        MHD_destroy_post_processor(r->pp);
    release(s, r.get());
    std::lock_guard<std::mutex> guard(s->lock);
    r->conn->phase = WAITING;
    r->conn->first = false;
    r->conn->since = now();
    if (--s->active == 0)
        s->idle.notify_all();
}

void connection(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code)
{
    HttpServer* s = (HttpServer*)cls;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto conn = std::make_unique<Conn>();
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        conn->fd = fd ? fd->connect_fd : -1;
        conn->address = addresstext(peer ? peer->client_addr : nullptr, &conn->remote);
        conn->since = now();
        *context = conn.get();
        std::lock_guard<std::mutex> guard(s->lock);
        s->conns[conn.get()] = std::move(conn);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        std::lock_guard<std::mutex> guard(s->lock);
        s->conns.erase((Conn*)*context);
        *context = nullptr;
    }
}

void logged(void* cls, const char* format, va_list args)
{
    const HttpOptions* o = (const HttpOptions*)cls;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (o->log)
        o->log("http: " + line);
}

// ---- workers ----

void worker(HttpServer* s)
{
    for (;;) {
        Request* r;
        {
            std::unique_lock<std::mutex> guard(s->lock);
            s->work.wait(guard, [s] { return !s->jobs.empty() || s->finishing; });
            if (s->jobs.empty())
                return;
            r = s->jobs.front();
            s->jobs.pop_front();
        }
        r->answer = s->upload(r->req);
        std::string().swap(r->req.data);
        release(s, r);
        r->ready = true;
        MHD_resume_connection(r->mhd);
    }
}

} // namespace

// ---- start and stop ----

std::unique_ptr<HttpServer, HttpServerCloser> HttpServer_start(int listenfd, const HttpOptions& options, HttpRoute get,
                                                               HttpRoute upload, const std::string& uploadpath,
                                                               std::string* error)
{
    std::unique_ptr<HttpServer, HttpServerCloser> s(std::make_unique<HttpServer>().release());
    s->options = options;
    s->get = std::move(get);
    s->upload = std::move(upload);
    s->uploadpath = uploadpath;
    s->listenfd = listenfd;
    for (int i = 0; i < options.workers; i++)
        s->workers.emplace_back(worker, s.get());
    // The library's own idle limit is a backstop behind the sweeper's deadlines;
    // it also ends a connection whose client stopped reading its answer.
    unsigned idle = (unsigned)options.headerseconds + 3;
    s->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, handle,
        s.get(), MHD_OPTION_EXTERNAL_LOGGER, logged, &s->options, MHD_OPTION_LISTEN_SOCKET, (MHD_socket)listenfd, MHD_OPTION_THREAD_POOL_SIZE,
        (unsigned)std::max(1, options.pollers), MHD_OPTION_CONNECTION_LIMIT, (unsigned)options.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, (unsigned)options.peraddress, MHD_OPTION_CONNECTION_TIMEOUT, idle,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED, completed,
        s.get(), MHD_OPTION_NOTIFY_CONNECTION, connection, s.get(), MHD_OPTION_END);
    if (!s->daemon) {
        *error = "the HTTP server library could not start";
        return nullptr;
    }
    s->sweeper = std::thread(sweep, s.get());
    return s;
}

void HttpServer_stop(HttpServer* s, double grace)
{
    if (s->daemon) {
        MHD_socket fd = MHD_quiesce_daemon(s->daemon);
        if (fd != MHD_INVALID_SOCKET && fd == s->listenfd) {
            close(fd);
            s->listenfd = -1;
        }
        std::unique_lock<std::mutex> guard(s->lock);
        s->idle.wait_for(guard, std::chrono::duration<double>(grace), [s] { return s->active == 0; });
    }
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->finishing = true;
    }
    s->work.notify_all();
    for (std::thread& t : s->workers)
        t.join(); // every upload a worker took is answered and its connection resumed
    s->workers.clear();
    s->sweeping = false;
    if (s->sweeper.joinable())
        s->sweeper.join();
    if (s->daemon)
        MHD_stop_daemon(s->daemon);
    s->daemon = nullptr;
}

void HttpServerCloser::operator()(HttpServer* s) const
{
    HttpServer_stop(s, 0);
    if (s->listenfd >= 0)
        close(s->listenfd);
    std::unique_ptr<HttpServer> owned(s);
}
