// The binary results file: the magic "MB01", a self-describing header (lattices
// with their sorted parameter names, the per-record fields with their sizes), then
// fixed-size records: the fields in header order followed by the genome as
// bit-packed levels in the order of the record's lattice table. Integers are
// 32-bit little-endian, reals IEEE little-endian, strings NUL-terminated.
//
// Loading rebuilds ordinary Result records with text lines, so everything
// downstream works on text.
#pragma once
#include "core/bytes.h"
#include "results/result.h"

#include <cstdint>
#include <string>
#include <vector>

// Limits of the header fields.
enum {
    RESULTBINARY_MAXPARAMS = 1000000,
    RESULTBINARY_MAXBITS = 25,
    RESULTBINARY_MAXFIELDS = 1000000,
};
// What the records of a file may build: fields and parameters walked and text made,
// at most RESULTBINARY_EXPANSION times the file's size (at least RESULTBINARY_MINBUDGET).
// Real files build well under that; loading stops at the limit, keeping
// the records read so far, as for a file cut short.
enum { RESULTBINARY_EXPANSION = 64, RESULTBINARY_MINBUDGET = 1 << 20 };

struct ResultBinaryField {
    int32_t size = 0;
    std::string name;
};

struct ResultBinaryHeader {
    int32_t resultcount = -1;                   // -1: invalid header
    int32_t maxparams = 0;                      // P
    int32_t bits = 0;                           // b, bits per level
    std::vector<std::string> lattices;          // sorted by name, case ignored
    std::vector<std::vector<std::string>> params; // per lattice: names up to the first empty one
    std::vector<ResultBinaryField> fields;      // in record order
    int64_t genomebytes = 0;                    // G = ceil(b P / 8)
    int64_t recordsize = 0;                     // sum of the field sizes plus G
};

// Reads and checks the header that follows the 4 magic bytes (the reader is moved
// to byte 4 first). An invalid header has result count -1 and holds nothing else.
// A null reader is fatal.
ResultBinaryHeader ResultBinaryHeader_load(ByteReader* file);

// Loads a binary results file; a missing file, a wrong magic or an invalid header
// gives an empty list. A record cut short by the end of the file is dropped, and
// so are the records past the building limit (with a message).
ResultList Results_loadbinary(const char* path, const ResultFormat& format);
// The same from the file's bytes in memory.
ResultList Results_loadbinarydata(const std::string& data, const ResultFormat& format);

// By the path's last four characters: ".bin" (case ignored) loads a binary file,
// anything else a text results file (no lattice filter).
ResultList Results_loadany(const char* path, const ResultFormat& format);

// "-bintotxt": a binary results file written as a text results file (replaced).
bool Results_bintotxt(const char* in, const char* out);
// "-txttobin": a text results file (no lattice filter) written as a binary one.
bool Results_txttobin(const char* in, const char* out);

// The whole binary file of a list into *out; false when the list's levels need
// more than RESULTBINARY_MAXBITS bits (genome digit widths of 8 and 9).
bool Results_binarydata(const ResultList& list, std::string* out);
// Writes the file, replacing it atomically; false (nothing written) when it cannot
// be written or the list's levels need more bits than the format allows.
bool Results_savebinary(const ResultList& list, const char* path);
