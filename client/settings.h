// The client's settings from "config.txt": reading the file at start-up (and again
// when it changed), completing it with every key's default in a fixed order,
// converting keys of older releases, parsing each answer into its process-wide
// value, and writing the file back. Also the predefined sets of "-cfg:".
#pragma once
#include <cstdint>
#include <string>


// The 25 keys in the order of a new file.
enum { CONFIG_KEYCOUNT = 25 };
extern const char* const configkeys[CONFIG_KEYCOUNT];

enum ProxyMode {
    PROXY_AUTO = 0,   // the system's proxy setting
    PROXY_NONE = 1,   // direct connections
    PROXY_SERVER = 2, // proxyhost:proxyport
};

// Process-wide values that the settings give. Defaults are those of a missing file.
struct Settings {
    int resolutionw = 0, resolutionh = 0; // graphics window size; 0 = primary screen, -1 = all monitors
    char priority = 'L';                  // first letter of the answer, upper case: 'B', 'L', 'N' or other
    int threads = 0;                      // worker threads; 0 or less means detect
    bool autosend = true;
    double autosaveinterval = 240;        // seconds
    bool autosaveoff = false;             // an interval of exactly 0 was read once: off for the process
    int rechecks = 5;                     // runs a quarantined result needs
    bool checksumsoff = false;            // rechecks below 5 were read once: results recorded unsigned
    int samplehours = 24;                 // sample-file interval in hours, 0 = never
    bool sampleaccumulate = false;        // 'A': accumulate; else latest only
    std::string sampleurl;                // "{lattice}" stands for the lattice name
    int latticehours = 12;                // lattice-update interval in hours, 0 = never
    ProxyMode proxymode = PROXY_AUTO;
    std::string proxyhost;                // with PROXY_SERVER
    uint16_t proxyport = 0;
    bool httpupload = true;               // else FTP upload
    std::string ftpcommand;               // command line that runs the FTP script (at most 999 characters)
    bool ftppassive = false;
    bool ftpoldcall = false;
    int particlesperthread = 100;         // at least 1
    std::string preferredlattices = "none"; // at most 499 characters
    bool sleeponbattery = true;
    int cputhrottle = 100;                // percent, 1..100
    uint32_t resultsmaxbytes = 50u * 1048576u; // results file size limit; 0 disables pruning
    char keepmode = 'B';                  // one of "BFLR"
    double keepproportion = 0.5;          // fraction
    std::string removedstore = "results_removed.dat"; // empty: no store of removed results
    std::string projectserver = "localhost:8080"; // host[:port] of the servers list, lattices and sample files
};
extern Settings settings;

// The default sample-file URL: PROJECT_SAMPLE_URL (net/project.h), on the project web server.
std::string defaultsampleurl();
// A project server as written by a volunteer ("host", "host:port", with or without
// "http://" and a trailing '/') as the host[:port] the downloads use; false for
// a text that cannot be one (empty, a path, white space, other characters).
bool projectserverfrom(const char* text, std::string* host);
// The current TrialType ratio table as "Name=ratio;" for each TrialType in order.
std::string trialratiostext();

// Completes a store: renames of older keys, defaults, the days-to-hours conversion, in key order.
void Config_complete(struct Config* c);
// Parses the store's answers into `settings` and the TrialType ratios; writes normalised
// answers (throttle, keep mode, sample interval) back into the store.
void Config_apply(struct Config* c);
// The whole read: the file (with retries while it exists but cannot be read), completion,
// parsing, and the file written back.
void readconfig(const char* path = "config.txt");

// The "-cfg:" switch: applies the set named after "-cfg:" in the command line to the file
// (read without defaults) and writes it back. Returns false when the line has no "-cfg:".
bool configset(const char* commandline, const char* path = "config.txt");
// configset on "config.txt", then exit with status 0.
[[noreturn]] void configsetandexit(const char* commandline);
