// A tiny HTTP server on 127.0.0.1 for the network tests: one thread accepts
// connections one at a time, reads each request (headers and a Content-Length
// body) and hands it to the test's handler, which writes the reply. Every loop is
// bounded by the stop flag and short time limits.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopServer {
public:
    // handler(fd, request) writes the reply; the connection closes when it returns.
    using Handler = std::function<void(int fd, const std::string& request)>;
    explicit LoopServer(Handler handler);
    ~LoopServer();
    int port() const { return port_; }
    std::string base() const; // "http://127.0.0.1:PORT"
    std::vector<std::string> requests();
    int connections() const { return connections_; }
    bool stopping() const { return stop_; }

    // Sends all of text (false when the peer went away or the server stops).
    bool send(int fd, const std::string& text);
    // A whole reply: status line, headers, blank line, body.
    static std::string reply(const std::string& status, const std::string& body, const std::string& headers = "");

private:
    void run();
    Handler handler_;
    int listenfd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A scratch folder that becomes the working directory for one test and is removed after.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_, old_;
};

// Collects the messages shown (through the graphics panel back end, which answers
// warning prompts with "All").
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    std::vector<std::string> lines();
    bool has(const std::string& text);      // a line equal to text
    bool hasprefix(const std::string& text);// a line starting with text
};
