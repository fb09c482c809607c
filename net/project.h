// The project web server: where the servers list, the lattice list, the lattice
// files and the sample files come from.
#pragma once
#include <string>

// Host (and port) of the project web server.
#define PROJECT_WEB_HOST "localhost:8080"
// Default sample-file URL; "{lattice}" stands for the lattice name in lower case.
#define PROJECT_SAMPLE_PATH "/zelvar/samplefiles/{lattice}_100.bin"
#define PROJECT_SAMPLE_URL "http://" PROJECT_WEB_HOST PROJECT_SAMPLE_PATH

// The host the downloads use: PROJECT_WEB_HOST unless config.txt, the "-project:"
// switch or a test points it elsewhere.
extern std::string projectwebhost;
// "http://" + projectwebhost + path.
std::string projecturl(const char* path);
