// The result signature. Digests are 64-bit multiply-xor hashes spread over 4 or 12
// bytes; the mixing permutation substitutes the six 16-bit words of a 96-bit value
// through a 65 536-entry table (built once from a fixed seed), then rotates and
// xor-chains the bytes, for three rounds. Every piece is a bijection, so the mix is
// one too. All seeds and tables are fixed here: change nothing without changing
// every program that verifies results.
#include "results/resultchecksum.h"

#include "lattice/checksum.h"
#include "lattice/genome.h"
#include "results/result.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t FIXEDVALUE = 0x3A5C9E17u;          // the 4.0 <= v < 4.22 value
constexpr uint64_t SEED_GENOME = 0x6A09E667F3BCC908ull;
constexpr uint64_t SEED_SCORE = 0xBB67AE8584CAA73Bull;
constexpr uint64_t SEED_WORK = 0x3C6EF372FE94F82Bull;
constexpr uint64_t SEED_TABLE = 0xA54FF53A5F1D36F1ull;
constexpr uint16_t ROUNDKEYS[3][6] = {
    {0x510E, 0x527F, 0xADE6, 0x82D1, 0x9B05, 0x688C},
    {0x2B3E, 0x6C1F, 0x1F83, 0xD9AB, 0xFB41, 0xBD6B},
    {0x5BE0, 0xCD19, 0x137E, 0x2179, 0x428A, 0x2F98},
};

uint64_t splitmix(uint64_t* state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const std::vector<uint16_t>& substitution()
{
    static std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(65536);
        for (size_t i = 0; i < t.size(); i++)
            t[i] = (uint16_t)i;
        uint64_t state = SEED_TABLE;
        for (size_t i = t.size() - 1; i > 0; i--) {
            size_t j = (size_t)(splitmix(&state) % (i + 1));
            std::swap(t[i], t[j]);
        }
        return t;
    }();
    return table;
}

// A digest of width bytes of the text.
std::string digest(const std::string& text, int width, uint64_t seed)
{
    uint64_t h = seed ^ (uint64_t)text.size();
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001B3ull + 0x2545F4914F6CDD1Dull;
    std::string out;
    uint64_t state = h;
    while ((int)out.size() < width) {
        uint64_t v = splitmix(&state);
        for (int i = 0; i < 8 && (int)out.size() < width; i++, v >>= 8)
            out.push_back((char)(unsigned char)v);
    }
    return out;
}

std::string fixedtext(double x, int decimals)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals > 20 ? 20 : decimals, x);
    return buf;
}

void xorinto(std::string* acc, const std::string& x)
{
    for (size_t i = 0; i < acc->size() && i < x.size(); i++)
        (*acc)[i] = (char)((*acc)[i] ^ x[i]);
}

std::string mixed(std::string s)
{
    s.resize(12, '\0');
    signature_mix((unsigned char*)s.data());
    return s;
}

} // namespace

void signature_mix(unsigned char b[12])
{
    const std::vector<uint16_t>& s = substitution();
    for (int round = 0; round < 3; round++) {
        for (int w = 0; w < 6; w++) {
            uint16_t v = (uint16_t)(b[2 * w] | (b[2 * w + 1] << 8));
            v = s[(uint16_t)(v ^ ROUNDKEYS[round][w])];
            b[2 * w] = (unsigned char)v;
            b[2 * w + 1] = (unsigned char)(v >> 8);
        }
        unsigned char first = b[0]; // rotate by one byte, across the word boundaries
        memmove(b, b + 1, 11);
        b[11] = first;
        for (int i = 0; i < 11; i++)
            b[i] ^= b[i + 1];
    }
}

namespace {

// The parsed contents a signature covers, each written as the signature writes it.
struct SignedParts {
    std::string genome, score, work;
};

SignedParts signedparts(const char* genometext, const char* resulttext)
{
    // The genome's ordinary entries, sorted by name, as name=value; in plain decimal.
    Genome g = Genome_parse(genometext, false);
    Genome_sortbyname(&g);
    SignedParts p;
    for (int i = 0; i < g.count; i++)
        p.genome += g.names[(size_t)i] + "=" + std::to_string(g.values[(size_t)i]) + ";";
    ResultFormat precision = Result_precision(genometext, resulttext);
    p.score = fixedtext(Result_meanscore(Result_scores(resulttext), precision), precision.scoredecimals);
    p.work = fixedtext(Result_work(resulttext), precision.workdecimals);
    return p;
}

// The signature with the lattice digest of (name, width, each data file once) from digest.
template <class LatticeDigest>
std::string sign(const char* genometext, const char* resulttext, LatticeDigest digestof, std::string* content = nullptr)
{
    float v = Result_version(resulttext);
    if (v >= 4.0f && v < 4.22f) {
        std::string out(4, '\0');
        uint32_t k = FIXEDVALUE;
        for (int i = 0; i < 4; i++, k >>= 8)
            out[(size_t)i] = (char)(unsigned char)k;
        return out;
    }
    int width = v < 4.4f ? 4 : 12;
    SignedParts p = signedparts(genometext, resulttext);
    if (content)
        *content = p.genome + "\n" + p.score + "\n" + p.work;
    std::optional<std::string> lattice = Result_lattice(resulttext);
    const char* name = lattice ? lattice->c_str() : nullptr;

    std::string gd = digest(p.genome, width, SEED_GENOME);
    std::string sd = digest(p.score, width, SEED_SCORE);
    std::string wd = digest(p.work, width, SEED_WORK);
    std::string ld = digestof(name, width, v >= 4.41f);
    if (v < 4.42f) {
        std::string out = gd;
        xorinto(&out, sd);
        xorinto(&out, wd);
        xorinto(&out, ld);
        return out;
    }
    std::string acc(12, '\0');
    for (const std::string* d : {&gd, &sd, &wd, &ld})
        xorinto(&acc, mixed(*d));
    return mixed(acc);
}

} // namespace

std::string resultchecksum(const char* genometext, const char* resulttext)
{
    return sign(genometext, resulttext, [](const char* name, int width, bool eachonce) {
        return width == 4 ? latticechecksum(name, 4) : latticedatasum(name, 12, eachonce);
    });
}

std::string resultsignature(const char* genometext, const char* resulttext, const LatticeDigests& lattice,
                            std::string* content)
{
    if (content)
        content->clear();
    std::string bytes = sign(
        genometext, resulttext,
        [&lattice](const char* name, int width, bool eachonce) {
            if (!name)
                return std::string((size_t)width, '\0');
            return width == 4 ? lattice.file4 : eachonce ? lattice.data12once : lattice.data12;
        },
        content);
    if (content && content->empty()) // the fixed-value variant parsed nothing
        *content = resultsignedcontent(genometext, resulttext);
    return bytes;
}

std::string resultsignedcontent(const char* genometext, const char* resulttext)
{
    SignedParts p = signedparts(genometext, resulttext);
    return p.genome + "\n" + p.score + "\n" + p.work;
}
