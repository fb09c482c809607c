// The loopback test server, scratch folders and message capture.
#include "tests/net/loopserver.h"

#include "core/messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Gives network tests a real HTTP peer, a disposable working directory and a record of the
// messages shown. The constructor listens before it starts the thread, so clients can connect once
// it returns. run() then serves one connection at a time: it reads the request, stores it under
// lock_ and calls the handler, which can answer through send(). Setting stop_ ends these loops.
// The captured messages live in file-wide state, so MessageLog objects share one list and a new
// one empties it.
LoopServer::LoopServer(Handler handler) : handler_(std::move(handler))
{
    listenfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() reads back which one.
    a.sin_port = 0;
    bind(listenfd_, (sockaddr*)&a, sizeof a);
    listen(listenfd_, 16);
    socklen_t len = sizeof a;
    getsockname(listenfd_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&LoopServer::run, this);
}

LoopServer::~LoopServer()
{
    stop_ = true;
    // Waits for a running handler to return too; closing the socket only afterwards keeps run()
    // from polling a closed descriptor.
    thread_.join();
    close(listenfd_);
}

std::string LoopServer::base() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopServer::requests()
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

bool LoopServer::send(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        if (stop_)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // Times out after 100 ms so that stop_ is looked at again while the peer is not reading.
        if (poll(&p, 1, 100) != 1)
            continue;
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // test process.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

std::string LoopServer::reply(const std::string& status, const std::string& body, const std::string& headers)
{
    // There is no Content-Length, so the body ends where run() closes the connection.
    return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

void LoopServer::run()
{
    while (!stop_) {
        pollfd p{listenfd_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        int fd = accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        connections_++;
        // Read the request: headers, then Content-Length bytes; at most 5 s.
        std::string request;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // npos means the blank line after the headers has not arrived yet.
        size_t want = std::string::npos;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            if (want == std::string::npos) {
                size_t end = request.find("\r\n\r\n");
                if (end != std::string::npos) {
                    size_t length = 0;
                    size_t cl = request.find("Content-Length: ");
                    if (cl != std::string::npos && cl < end)
                        length = strtoul(request.c_str() + cl + 16, nullptr, 10);
                    // With the blank line found at 100 and a Content-Length of 20, want is 124;
                    // without that header the body counts as empty.
                    want = end + 4 + length;
                }
            }
            if (want != std::string::npos && request.size() >= want)
                break;
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 50) != 1)
                continue;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A peer that closes early still gets its partial request recorded and handed to the
            // handler.
            if (n <= 0)
                break;
            request.append(buf, (size_t)n);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Stored before the handler runs, so requests() shows a request whose handler is still
            // busy.
            requests_.push_back(request);
        }
        handler_(fd, request);
        close(fd);
    }
}

ScratchFolder::ScratchFolder()
{
    old_ = std::filesystem::current_path().string();
    char templ[] = "/tmp/zelvar-net-XXXXXX";
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvar-net-XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    char* made = mkdtemp(buf.data());
    path_ = made ? made : templ;
    std::filesystem::create_directories(path_ + "/work");
    // The program folder is a subfolder, so a name that escapes it lands in path_.
    path_ += "/work";
    std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::filesystem::current_path(old_);
    std::error_code ec;
    // The parent of "work" is the whole scratch folder; ec takes errors that would otherwise throw
    // from a destructor.
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ec);
}

namespace {
std::mutex loglock;
std::vector<std::string> logged;
int oldmode;

void drawpanel(char* const* slots, int count)
{
    std::lock_guard<std::mutex> hold(loglock);
    // Only the last slot is logged: with count 3 that is slots[2].
    if (count > 0 && slots[count - 1])
        logged.push_back(slots[count - 1]);
}
int typed() { return 'a'; }
bool noabort() { return false; }
void nopump() {}
const MessageBackend capture = {drawpanel, typed, noabort, nopump};
} // namespace

MessageLog::MessageLog()
{
    std::lock_guard<std::mutex> hold(loglock);
    logged.clear();
    oldmode = displaymode;
    displaymode = 0;
    messages_setbackend(&capture);
}

MessageLog::~MessageLog()
{
    messages_setbackend(nullptr);
    displaymode = oldmode;
}

std::vector<std::string> MessageLog::lines()
{
    std::lock_guard<std::mutex> hold(loglock);
    return logged;
}

bool MessageLog::has(const std::string& text)
{
    for (const std::string& l : lines())
        if (l == text)
            return true;
    return false;
}

bool MessageLog::hasprefix(const std::string& text)
{
    for (const std::string& l : lines())
        if (l.compare(0, text.size(), text) == 0)
            return true;
    return false;
}
