// Small scattering tables written by tests: an index file and one event file
// per point, in the layout the loader reads.
#pragma once
#include "platform/files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct TestRecord {
    float rate, loss, transverse;
    int8_t kind;
};
struct TestPoint {
    double p, mu, sigma2, tau2;
    std::vector<TestRecord> records;
};

inline std::string testrecordbytes(const std::vector<TestRecord>& records)
{
    std::string out;
    for (const TestRecord& r : records) {
        for (float f : {r.rate, r.loss, r.transverse}) {
            uint32_t bits;
            memcpy(&bits, &f, 4);
            for (int i = 0; i < 4; i++)
                out.push_back((char)(bits >> (8 * i) & 0xFF));
        }
        out.push_back((char)r.kind);
    }
    return out;
}

// Writes files 0..N of the printf pattern (relative to the working folder).
inline void writetesttable(const char* pattern, const std::vector<TestPoint>& points)
{
    char name[512];
    std::string index;
    for (size_t k = 0; k < points.size(); k++) {
        char line[200];
        snprintf(line, sizeof line, "%.17g\t%.17g\t%.17g\t%.17g\n", points[k].p, points[k].mu, points[k].sigma2,
                 points[k].tau2);
        index += line;
        snprintf(name, sizeof name, pattern, (int)k + 1);
        std::string bytes = testrecordbytes(points[k].records);
        platform_replacefile(name, bytes.data(), bytes.size());
    }
    snprintf(name, sizeof name, pattern, 0);
    platform_replacefile(name, index.data(), index.size());
}
