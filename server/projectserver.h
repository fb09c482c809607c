// zelvar-server: the project server a research group runs for its campaign. It
// serves the files the client fetches (servers list, lattice list, lattice files,
// sample files of the best verified results), takes result uploads, checks every
// record's signature against its own lattices and stores the accepted ones in
// its database. The data folder is its working folder: "lattices/", "datafiles/",
// the database and the log are read and written there and nowhere else.
#pragma once
#include "server/connections.h"

#include <cstddef>
#include <string>
#include <vector>

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 8080;                       // 0: any free port (printed at start)
    std::string datafolder = ".";
    std::string database = "zelvar-server.db"; // relative to the data folder
    std::string logfile = "zelvar-server.log"; // relative to the data folder; "" = no log file
    size_t maxupload = 4u << 20;           // bytes of request body accepted
    int threads = 16;                      // threads that answer uploads
    int timeout = 5;                       // seconds for request headers and the longest pause in a request
    int peraddress = 32;                   // open connections of one peer address
    size_t maxheld = 256u << 20;           // request body bytes held at once (one address: a quarter)
    std::string hostname;                  // host:port the clients use; "" = address:port
    std::vector<std::string> otherservers; // further upload servers for the servers list
    std::string newestversion = "v4.45";   // first line of the signal text
    std::string news = "";                 // second line of the signal text
    int samplecount = 100;                 // results in a sample file
};

// Reads the command line into *o. Returns -1 to go on, else the exit status
// (0 after --help, 1 after an error, both already shown).
int serveroptions(int argc, char** argv, ServerOptions* o);
// Runs the server until SIGINT or SIGTERM; returns the exit status.
int runserver(const ServerOptions& o);

struct Store;
// An upload: the results file's name and bytes and the client version folder as
// the request brought them, from the peer address remote. The records are checked
// and the accepted ones stored; the answer carries the signal text.
ServerAnswer uploadanswer(Store* store, const std::string& signal, const std::string& filename,
                          const std::string& folder, const std::string& content, const std::string& remote);
// The sample file of the lattice a request names, "bin" or "txt".
ServerAnswer sampleanswer(Store* store, const std::string& name, const std::string& ext);
// The lattice file a request names.
ServerAnswer latticeanswer(const std::string& name);
// The status page: totals, lattices and volunteers.
std::string statuspage(Store* store, const std::string& newestversion);

// Escapes &, <, >, " and ' for HTML text and attributes.
std::string htmlescape(const std::string& s);
