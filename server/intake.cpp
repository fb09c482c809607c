// The connection intake: one polling thread reads requests whole; a worker pool answers them.
//
// Sections: records; helpers; refusals and accounting; reading; workers; the loop.
#include "server/intake.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- records ----

// A connection the intake is reading from (or draining after a refusal).
struct Connection {
    // -1 once the connection is closed or handed to a worker; Intake_run drops such entries at the
    // end of the round.
    int fd = -1;
    std::string address;
    int port = 0;
    std::string data;      // received so far
    double opened = 0;     // seconds (steady clock)
    double lastbyte = 0;
    size_t need = 0;       // bytes of the whole request once its headers are in, else 0
    // Set together with need, and put back to 0 by refuse, so that the later release does not give
    // the same bytes back twice.
    size_t reserved = 0;   // of the held-bytes budget
    bool draining = false; // refused: the answer is sent, the peer's bytes are read and dropped
    double drainend = 0;
    size_t drained = 0;
};

struct Handed {
    IntakeRequest request;
    size_t reserved = 0;
};

enum { DRAIN_MAX = 1 << 20, READ_CHUNK = 65536 };
constexpr double DRAIN_SECONDS = 2, POLL_SECONDS = 0.1;

} // namespace

// Made by Intake_make and freed at the end of Intake_run. The intake thread works on open without
// the lock; the counts, the queue and finishing are shared with the workers and need it.
struct Intake {
    int listenfd = -1;
    IntakeOptions options;
    IntakeHandler handler;
    int wake[2] = {-1, -1};          // written by Intake_stop
    std::atomic<bool> stopping{false};
    std::vector<Connection> open;    // used by the intake thread only

    std::mutex lock;                 // guards what follows
    // An address leaves the map when its count falls to 0, so past peers take no room.
    std::map<std::string, int> peraddress;
    int connections = 0;             // open in all: read, draining or with a worker
    size_t held = 0;
    std::deque<Handed> queue;
    std::condition_variable work;
    bool finishing = false;
    std::vector<std::thread> workers;
};

namespace {

// ---- helpers ----

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string peername(const sockaddr_storage& ss, int* port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        const sockaddr_in* a = (const sockaddr_in*)&ss;
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        *port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const sockaddr_in6* a = (const sockaddr_in6*)&ss;
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        *port = ntohs(a->sin6_port);
    }
    return text;
}

bool sameword(const char* a, size_t n, const char* word)
{
    if (strlen(word) != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if ((char)tolower((unsigned char)a[i]) != word[i])
            return false;
    return true;
}

// The end of the headers (the byte after the empty line), or 0 when not yet in.
size_t headerend(const std::string& data)
{
    size_t crlf = data.find("\r\n\r\n"), lf = data.find("\n\n");
    // Without the test, npos + 4 would wrap to 3 and look like an end. As npos is the largest
    // size_t, min picks the form that was found, or the earlier of two. For "GET /
    // HTTP/1.1\r\n\r\n" the match is at 14 and the end is 18.
    size_t a = crlf == std::string::npos ? std::string::npos : crlf + 4;
    size_t b = lf == std::string::npos ? std::string::npos : lf + 2;
    size_t end = std::min(a, b);
    return end == std::string::npos ? 0 : end;
}

// The body length the headers announce; false (with *why) for what the intake refuses.
bool bodylength(const std::string& data, size_t end, size_t* length, const char** why)
{
    *length = 0;
    bool seen = false;
    // Starting at the first line feed skips the request line. Each turn takes one header line,
    // from start up to stop; the empty line has no colon before stop and is passed over.
    for (size_t at = data.find('\n'); at != std::string::npos && at + 1 < end;) {
        size_t start = at + 1;
        at = data.find('\n', start);
        size_t stop = at == std::string::npos ? end : at;
        size_t colon = data.find(':', start);
        if (colon == std::string::npos || colon >= stop)
            continue;
        size_t n = colon - start;
        while (n > 0 && (data[start + n - 1] == ' ' || data[start + n - 1] == '\t'))
            n--;
        if (sameword(data.data() + start, n, "transfer-encoding")) {
            *why = "400 Bad Request\nRequests with a Transfer-Encoding are not taken; send a Content-Length\n";
            return false;
        }
        if (!sameword(data.data() + start, n, "content-length"))
            continue;
        size_t p = colon + 1;
        while (p < stop && (data[p] == ' ' || data[p] == '\t'))
            p++;
        size_t v = 0, digits = 0;
        // At most 19 digits are read, so v fits a 64-bit size_t (9999999999999999999 is below
        // 2^64). A twentieth digit leaves p short of stop, and the request is refused below.
        while (p < stop && data[p] >= '0' && data[p] <= '9' && digits < 19) {
            v = v * 10 + (size_t)(data[p++] - '0');
            digits++;
        }
        while (p < stop && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r'))
            p++;
        // An empty value, text after the number and a second Content-Length that differs from the
        // first are refused; a repeated equal one passes. Without such a header the length stays
        // 0.
        if (digits == 0 || p != stop || (seen && v != *length)) {
            *why = "400 Bad Request\nThe Content-Length of the request is not a number\n";
            return false;
        }
        seen = true;
        *length = v;
    }
    return true;
}

// ---- refusals and accounting ----

void release(Intake* in, const std::string& address, size_t reserved)
{
    std::lock_guard<std::mutex> hold(in->lock);
    auto it = in->peraddress.find(address);
    if (it != in->peraddress.end() && --it->second <= 0)
        in->peraddress.erase(it);
    in->connections--;
    in->held -= reserved;
}

// A plain-text answer: status line text "NNN Reason\nbody text".
std::string answer(const char* text)
{
    const char* nl = strchr(text, '\n');
    std::string status(text, nl ? (size_t)(nl - text) : strlen(text));
    std::string body = nl ? nl + 1 : "";
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends the answer as far as the socket takes it at once, then drains the connection.
void refuse(Intake* in, Connection* c, const char* text, double t)
{
    std::string a = answer(text);
    ssize_t sent = send(c->fd, a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    // Ends only the sending side, so that the peer sees the answer end while readfrom can still
    // take its remaining bytes.
    shutdown(c->fd, SHUT_WR);
    c->draining = true;
    c->drainend = t + DRAIN_SECONDS;
    {
        std::lock_guard<std::mutex> hold(in->lock);
        in->held -= c->reserved;
    }
    c->reserved = 0;
    c->data.clear();
    c->data.shrink_to_fit();
}

void closeconnection(Intake* in, Connection* c)
{
    close(c->fd);
    release(in, c->address, c->reserved);
    c->fd = -1;
}

// ---- reading ----

void acceptall(Intake* in, double t)
{
    // At most 64 a round keeps a rush of new connections from holding up those being read; poll
    // reports the rest in the next round.
    for (int i = 0; i < 64; i++) {
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        int fd = accept4(in->listenfd, (sockaddr*)&ss, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // none waiting, or out of descriptors until some close
        Connection c;
        c.fd = fd;
        c.address = peername(ss, &c.port);
        c.opened = c.lastbyte = t;
        bool full, crowded;
        {
            std::lock_guard<std::mutex> hold(in->lock);
            full = in->connections >= in->options.connections;
            // This makes an entry of 0 for a new address, which is why the full case below erases
            // it again. Both limits are judged under the lock because workers lower the counts
            // meanwhile.
            int& mine = in->peraddress[c.address];
            crowded = mine >= in->options.peraddress;
            // A crowded connection is counted as well, since it is drained like other refusals and
            // release takes it off at the end. One refused as full is closed at once and not
            // counted.
            if (!full) {
                mine++;
                in->connections++;
            } else if (mine == 0)
                in->peraddress.erase(c.address);
        }
        if (full) {
            std::string a = answer("503 Service Unavailable\nThe server has too many connections; try again later\n");
            ssize_t sent = send(fd, a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
            close(fd);
            continue;
        }
        in->open.push_back(std::move(c));
        if (crowded)
            refuse(in, &in->open.back(),
                   "503 Service Unavailable\nToo many connections from your address; try again later\n", t);
    }
}

// Hands a complete request to the workers; the connection leaves the intake's list.
void handover(Intake* in, Connection* c)
{
    Handed h;
    h.request.fd = c->fd;
    h.request.bytes = std::move(c->data);
    h.request.address = c->address;
    h.request.port = c->port;
    h.reserved = c->reserved;
    {
        std::lock_guard<std::mutex> hold(in->lock);
        in->queue.push_back(std::move(h));
    }
    in->work.notify_one();
    // The descriptor now belongs to the worker, which closes it; the connection stays in the
    // counts until then.
    c->fd = -1;
}

// Reads what the connection has; refuses, hands over or closes it as its request allows.
void readfrom(Intake* in, Connection* c, double t)
{
    char buffer[READ_CHUNK];
    for (;;) {
        ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeconnection(in, c); // the peer went away (or finished reading a refusal)
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (c->draining) {
            c->drained += (size_t)n;
            if (c->drained > DRAIN_MAX)
                closeconnection(in, c);
            if (c->fd < 0)
                return;
            continue;
        }
        c->lastbyte = t;
        size_t room = c->need ? c->need - c->data.size() : in->options.maxheader + 4 - c->data.size();
        c->data.append(buffer, std::min((size_t)n, room));
        if (!c->need) {
            size_t end = headerend(c->data);
            if (!end) {
                if (c->data.size() > in->options.maxheader) {
                    refuse(in, c, "431 Request Header Fields Too Large\nThe request headers are too long\n", t);
                    return;
                }
                continue;
            }
            size_t body = 0;
            const char* why = nullptr;
            if (!bodylength(c->data, end, &body, &why)) {
                refuse(in, c, why, t);
                return;
            }
            // Checked before the sums below, so that a huge announced length cannot overflow them.
            if (body > in->options.maxbody) {
                refuse(in, c, "413 Payload Too Large\n413 Upload too large\n", t);
                return;
            }
            bool busy;
            {
                std::lock_guard<std::mutex> hold(in->lock);
                // The whole request is reserved before its body arrives, so announced bodies count
                // as held. With the defaults, 63 requests with a 4 MiB body fit in 256 MiB; with a
                // 64th, the headers take the sum over the limit.
                busy = in->held + end + body > in->options.held;
                if (!busy)
                    in->held += end + body;
            }
            if (busy) {
                refuse(in, c, "503 Service Unavailable\nThe server is busy; try again later\n", t);
                return;
            }
            c->reserved = end + body;
            c->need = end + body;
            if (c->data.size() > c->need)
                c->data.resize(c->need);
        }
        if (c->data.size() >= c->need) {
            handover(in, c);
            return;
        }
    }
}

void checkdeadlines(Intake* in, Connection* c, double t)
{
    const IntakeOptions& o = in->options;
    // A draining connection has only its own deadline; falling through could refuse it again and
    // put drainend off.
    if (c->draining) {
        if (t > c->drainend)
            closeconnection(in, c);
        return;
    }
    // Measured from the opening, not from the last byte: a peer that sends one byte a second keeps
    // within readseconds but is refused after 5 seconds with the defaults. Once need is set,
    // requestseconds bounds the rest in the same way.
    if (!c->need && t - c->opened > o.headerseconds)
        refuse(in, c, "408 Request Timeout\nThe request headers did not arrive in time\n", t);
    else if (t - c->lastbyte > o.readseconds || t - c->opened > o.requestseconds)
        refuse(in, c, "408 Request Timeout\nThe request did not arrive in time\n", t);
}

// ---- workers ----

void worker(Intake* in)
{
    for (;;) {
        Handed h;
        {
            std::unique_lock<std::mutex> lock(in->lock);
            in->work.wait(lock, [in] { return !in->queue.empty() || in->finishing; });
            // The queue can be empty here only when finishing is set. Requests still queued at the
            // stop are answered first.
            if (in->queue.empty())
                return;
            h = std::move(in->queue.front());
            in->queue.pop_front();
        }
        in->handler(h.request);
        shutdown(h.request.fd, SHUT_WR);
        close(h.request.fd);
        release(in, h.request.address, h.reserved);
    }
}

} // namespace

// ---- the loop ----

bool Intake_send(int fd, const char* data, size_t size, double seconds)
{
    double end = now() + seconds;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The socket took nothing, so wait for room until the deadline. The + 1 rounds up: with
        // 0.4 ms left, poll waits 1 ms instead of returning at once in a tight loop. Its result is
        // not needed, as the next send shows the socket's state.
        double left = end - now();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, (int)(left * 1000) + 1);
    }
    return true;
}

// The listening socket stays the caller's: Intake_run does not close it. It is made non-blocking
// here, without which accept4 in acceptall would wait once no connection is left.
Intake* Intake_make(int listenfd, const IntakeOptions& options, IntakeHandler handler, std::string* error)
{
    auto in = std::make_unique<Intake>();
    in->listenfd = listenfd;
    in->options = options;
    in->handler = std::move(handler);
    if (pipe2(in->wake, O_NONBLOCK | O_CLOEXEC) != 0
        || fcntl(listenfd, F_SETFL, fcntl(listenfd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = strerror(errno);
        return nullptr;
    }
    return in.release();
}

void Intake_stop(Intake* in)
{
    in->stopping = true;
    ssize_t n = write(in->wake[1], "x", 1);
    (void)n;
}

void Intake_run(Intake* in)
{
    // At least one worker, or queued requests would never be answered.
    for (int i = 0; i < std::max(1, in->options.workers); i++)
        in->workers.emplace_back(worker, in);
    std::vector<pollfd> fds;
    while (!in->stopping) {
        // Rebuilt every round so that entry i belongs to open[i - 2]; entries 0 and 1 are the stop
        // pipe and the listening socket.
        fds.assign({{in->wake[0], POLLIN, 0}, {in->listenfd, POLLIN, 0}});
        for (const Connection& c : in->open)
            fds.push_back({c.fd, POLLIN, 0});
        // The 100 ms limit lets deadlines be checked even when no peer sends.
        poll(fds.data(), (nfds_t)fds.size(), (int)(POLL_SECONDS * 1000));
        double t = now();
        // New connections go to the end of open, so the indices of the polled ones still hold; the
        // new ones are first read in the next round.
        if (fds[1].revents & POLLIN)
            acceptall(in, t);
        for (size_t i = 2; i < fds.size(); i++)
            if (fds[i].revents && in->open[i - 2].fd >= 0)
                readfrom(in, &in->open[i - 2], t);
        for (Connection& c : in->open)
            if (c.fd >= 0)
                checkdeadlines(in, &c, t);
        size_t kept = 0;
        for (size_t i = 0; i < in->open.size(); i++)
            if (in->open[i].fd >= 0) {
                // Skipping equal places avoids moving a connection onto itself, which could empty
                // its strings. If the second of three is closed, the third moves to index 1 and
                // the size becomes 2.
                if (kept != i)
                    in->open[kept] = std::move(in->open[i]);
                kept++;
            }
        in->open.resize(kept);
    }
    for (Connection& c : in->open)
        closeconnection(in, &c);
    {
        // Set under the lock so that a worker between its test and its sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> hold(in->lock);
        in->finishing = true;
    }
    in->work.notify_all();
    // Workers use the intake's lock, queue and counts until they end, so it can be freed only
    // after the join.
    for (std::thread& w : in->workers)
        w.join();
    close(in->wake[0]);
    close(in->wake[1]);
    delete in;
}
