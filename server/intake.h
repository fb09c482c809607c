// The connection intake of zelvar-server: one thread accepts connections and
// reads each request whole (request line, headers and the body its Content-Length
// announces) before any worker sees it, so that slow, idle or stalled connections
// cost a socket and a buffer, never a worker. Deadlines: the headers within a few
// seconds of the connection, no pause longer than a few seconds between pieces of a
// request, the whole request within a bound. Open connections are bounded per peer
// address and in all, and so are the request bytes held at once. Whatever the
// intake refuses gets a short plain-text answer (400, 408, 413, 431, 503) and the
// connection is closed after the peer's remaining bytes are read for a moment, so
// that the peer reads the answer rather than a reset.
//
// Complete requests go to a fixed pool of worker threads, which answer on the
// connection; the intake closes it afterwards.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

struct IntakeOptions {
    double headerseconds = 5;    // the request line and headers must be in within this
    double readseconds = 5;      // longest pause between two pieces of one request
    double requestseconds = 120; // the whole request, body included
    int peraddress = 32;         // open connections of one peer address
    int connections = 1024;      // open connections in all
    size_t maxheader = 16384;    // bytes of request line and headers
    size_t maxbody = 4u << 20;   // largest Content-Length accepted
    size_t held = 256u << 20;    // request bytes held at once over all connections
    int workers = 16;            // threads that answer complete requests
};

// One complete request, for a worker.
struct IntakeRequest {
    int fd = -1;           // the connection (non-blocking); closed by the intake after the handler
    std::string bytes;     // request line, headers and body as received
    std::string address;   // the peer's address and port
    int port = 0;
};
using IntakeHandler = std::function<void(const IntakeRequest&)>;

struct Intake;
// An intake for the listening socket (already bound and listening). Null, with
// *error set, when it cannot be made.
Intake* Intake_make(int listenfd, const IntakeOptions& options, IntakeHandler handler, std::string* error);
// Serves until Intake_stop, then lets the workers finish the requests they hold; frees the intake.
void Intake_run(Intake* intake);
// Asks a running intake to stop; may be called from any thread.
void Intake_stop(Intake* intake);

// Writes all of data to a non-blocking socket within seconds; false when it could not.
bool Intake_send(int fd, const char* data, size_t size, double seconds);
