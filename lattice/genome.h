// Genome: the parameter set of one design. Named integer levels 0 .. 10^d - 1
// (d = digit width, 3 for new genomes) plus '#'-prefixed metadata entries whose
// values are not limited. Text form: name "=" value ";" per entry, no spaces.
// Invariant: names.size() == values.size() == count whenever count >= 0; names
// are stored lower-cased and compared without regard to ASCII case. Entries keep
// their insertion order, except that a removal moves the last entry into the gap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

enum { GENOME_DEFAULT_DIGITS = 3, GENOME_MAX_DIGITS = 9 };

struct Genome {
    int32_t count = 0;              // entries; -1 means the record holds no genome
    int32_t digits = GENOME_DEFAULT_DIGITS; // digit width d of ordinary values
    std::vector<std::string> names; // entry i's name, lower case
    std::vector<int32_t> values;    // entry i's value
    // Genome_find's name index of a large genome (lower-case name -> first entry),
    // made when first needed and extended as entries are appended; entries
    // [0, indexed) are in it. A genome is searched from one thread at a time.
    mutable std::unordered_map<std::string, int32_t> index;
    mutable int32_t indexed = 0;
};

// 10^k for k = 0..9.
int32_t genomepower(int k);
// Largest ordinary level of the genome: 10^d - 1.
int32_t Genome_maxlevel(const Genome* g);
// True for a metadata name (first character '#').
inline bool genomeismeta(const char* name) { return name[0] == '#'; }

// Count 0, no entries, d = 3.
void Genome_init(Genome* g);
// Drops every entry (the record then holds an empty genome).
void Genome_free(Genome* g);
// Appends an entry without looking for an existing one; the name is lower-cased. Returns its index.
int Genome_add(Genome* g, const char* name, int32_t value);
// Ordinary values are clamped to 0 .. 10^d - 1; the first entry with the name gets
// the value, or a new entry is added. Returns the entry's index.
int Genome_set(Genome* g, const char* name, int32_t value);
// The value Genome_set stores under the name: ordinary values clamped to 0 .. 10^d - 1.
int32_t Genome_clamp(const Genome* g, const char* name, int32_t value);
// A name index over a genome for many Genome_set calls in a row: the same outcome
// as Genome_set, without a search through every entry for each name (a binary
// results file can name a million parameters per record). While it is in use the
// genome may also grow by Genome_add and change values in place; names added that
// way are not in the index.
struct GenomeIndex {
    Genome* g;
    std::unordered_map<std::string, int> at; // lower-case name -> first entry with it
};
GenomeIndex GenomeIndex_make(Genome* g);
int GenomeIndex_set(GenomeIndex* index, const char* name, int32_t value);
// Removes the last entry with the name (the last entry moves into its place): 0 when removed, -1 when absent.
int Genome_remove(Genome* g, const char* name);
// Value of the first entry with the name, -1 when absent.
int32_t Genome_get(const Genome* g, const char* name);
bool Genome_has(const Genome* g, const char* name);
// Index of the first entry with the name, -1 when absent.
int Genome_find(const Genome* g, const char* name);
// lo + v / (10^d - 1) * (hi - lo); an absent name first gets a uniform random level (rnd), which is stored.
double Genome_getreal(Genome* g, const char* name, double lo, double hi);
// Stores the level nearest to x within [lo, hi] (clamped to the level range).
void Genome_setreal(Genome* g, const char* name, double x, double lo, double hi);
// Reads a genome text; metadata entries are skipped unless includemeta. d = 3.
Genome Genome_parse(const char* text, bool includemeta);
// The genome text: ordinary values zero-padded to d digits, metadata in plain decimal.
std::string Genome_text(const Genome* g);
// Same count, and every entry of a has an entry of b with the same name and value.
bool Genome_equal(const Genome* a, const Genome* b);
// Removes every '#' entry (unordered removal).
void Genome_dropmeta(Genome* g);
// Deep copy.
Genome Genome_copy(const Genome* g);
// Sorts the entries by name (ASCII case ignored).
void Genome_sortbyname(Genome* g);

// Binary form of the auto-save file, little-endian: int32 count, int32 d, then per
// entry the NUL-terminated name and the int32 value. Appends to out.
void Genome_write(const Genome* g, std::string* out);
// Reads that form from data[*pos .. size) into g (entries added with Genome_set)
// and advances *pos. False, with g emptied, when the bytes are truncated or invalid.
bool Genome_read(Genome* g, const char* data, size_t size, size_t* pos);
