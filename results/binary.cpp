// The binary results file: header, records with bit-packed genomes.
#include "results/binary.h"

#include "results/resultsfile.h"

#include "core/messages.h"
#include "core/strings.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

// Turns result lists into a compact binary form and back. Loading reads the header, which names
// the lattices, their parameter tables and the fields, then walks records of one fixed size: the
// fields in header order, then the genome as packed levels whose slot numbers index the table of
// the record's lattice. Saving needs two passes over the list, because the header must hold every
// name and width before the first record is written. Reader and writer share the layout only by
// convention, so a change to the order or widths on one side must be made on the other.
const char MAGIC[4] = {'M', 'B', '0', '1'};

bool hascontrol(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 1 && c <= 31)
            return true;
    return false;
}

std::string lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = lc(c);
    return out;
}

// Name order with ASCII case ignored.
bool lessi(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)lc(a[i]), y = (unsigned char)lc(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// b bits at bit offset bit of the genome part, least significant bit first.
uint32_t getbits(const unsigned char* part, int64_t size, int64_t bit, int b)
{
    // Collects up to four bytes from the one holding the first bit; bytes past the end count as 0.
    // With b = 10, slot 3 starts at bit 30: byte 3, shift 6. The shift can be 7, so b must be at
    // most 25 for the value to fit the 32-bit word.
    uint32_t word = 0;
    int64_t at = bit / 8;
    for (int k = 0; k < 4 && at + k < size; k++)
        word |= (uint32_t)part[at + k] << (8 * k);
    return (word >> (bit % 8)) & ((1u << b) - 1);
}

// The counterpart of getbits. It ORs the bits in, so the part must be zeroed beforehand and each
// slot written once.
void putbits(unsigned char* part, int64_t size, int64_t bit, int b, uint32_t value)
{
    uint32_t word = (value & ((1u << b) - 1)) << (bit % 8);
    int64_t at = bit / 8;
    for (int k = 0; k < 4 && at + k < size; k++)
        part[at + k] |= (unsigned char)(word >> (8 * k));
}

// The first min(size, width) bytes of a field, zero-padded to width.
void fieldbytes(const unsigned char* field, int32_t size, void* out, size_t width)
{
    // Lets a file store a field narrower or wider than expected. A two-byte 05 00 read at width 4
    // gives 5, a field of size 0 gives 0, and surplus bytes are ignored.
    memset(out, 0, width);
    memcpy(out, field, std::min((size_t)size, width));
}

uint32_t le32(const unsigned char* b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
uint64_t le64(const unsigned char* b)
{
    return (uint64_t)le32(b) | (uint64_t)le32(b + 4) << 32;
}

// A field name as shown in a message: brackets and control characters become '?',
// so a name from a file can never carry a message level of its own.
std::string shownname(const std::string& name)
{
    std::string out(name);
    for (char& c : out)
        if (c == '[' || c == ']' || ((unsigned char)c >= 1 && (unsigned char)c <= 31))
            c = '?';
    return out;
}

// Results_loadbinarydata recognises a refused header by a negative resultcount; a header read to
// its end has a count of 0 or more.
ResultBinaryHeader invalid()
{
    return ResultBinaryHeader();
}

} // namespace

// Rewinds the reader, takes the header in file order and leaves pos at the first record. The first
// four bytes are skipped without comparison, since Results_loadbinarydata has compared them before
// calling. Any value out of range refuses the whole header.
ResultBinaryHeader ResultBinaryHeader_load(ByteReader* file)
{
    if (!file)
        fatal("ResultBinaryHeader_load got passed a null file.  WHAT WERE YOU THINKING?!");
    ResultBinaryHeader h;
    file->pos = 0;
    file->overrun = false;
    char magic[4];
    ByteReader_raw(file, magic, 4);
    int32_t count = ByteReader_i32(file);
    h.maxparams = ByteReader_i32(file);
    h.bits = ByteReader_i32(file);
    int32_t latticecount = ByteReader_i32(file);
    // These numbers drive the loops and shifts below, so they are checked before any is used.
    if (file->overrun || count < 0 || h.maxparams < 0 || h.maxparams > RESULTBINARY_MAXPARAMS || h.bits < 1 ||
        h.bits > RESULTBINARY_MAXBITS || latticecount < 0)
        return invalid();
    // Every string takes at least one byte, so the file's size bounds these loops.
    for (int32_t i = 0; i < latticecount; i++) {
        std::string name;
        if (!ByteReader_cstr(file, &name) || name.empty() || hascontrol(name))
            return invalid();
        h.lattices.push_back(std::move(name));
    }
    for (int32_t i = 0; i < latticecount; i++) {
        std::vector<std::string> table;
        bool ended = false;
        // Each table occupies exactly maxparams strings, padding included, so all are consumed
        // even after the first empty one. Names behind an empty one are dropped rather than moved
        // up, which keeps a name's index equal to its genome slot.
        for (int32_t j = 0; j < h.maxparams; j++) {
            std::string name;
            if (!ByteReader_cstr(file, &name) || hascontrol(name))
                return invalid();
            if (name.empty())
                ended = true;
            else if (!ended)
                table.push_back(std::move(name));
        }
        h.params.push_back(std::move(table));
    }
    int32_t fieldcount = ByteReader_i32(file);
    if (file->overrun || fieldcount < 0 || fieldcount > RESULTBINARY_MAXFIELDS)
        return invalid();
    int64_t fieldbytes = 0;
    for (int32_t i = 0; i < fieldcount; i++) {
        ResultBinaryField f;
        f.size = ByteReader_i32(file);
        // A negative size cannot be consumed: such a file is not one of ours.
        if (!ByteReader_cstr(file, &f.name) || f.size < 0)
            return invalid();
        fieldbytes += f.size;
        h.fields.push_back(std::move(f));
    }
    // Rounded up to whole bytes: 10 bits for 5 parameters are 50 bits, so 7 bytes.
    h.genomebytes = ((int64_t)h.bits * h.maxparams + 7) / 8;
    h.recordsize = fieldbytes + h.genomebytes;
    h.resultcount = count;
    return h;
}

// Gives an empty list when the leading bytes or the header do not fit. When the file is cut short
// or the work budget runs out, the records completed before that are returned.
ResultList Results_loadbinarydata(const std::string& data, const ResultFormat& format)
{
    ResultList list;
    if (data.size() < 4 || memcmp(data.data(), MAGIC, 4) != 0)
        return list;
    printmessage("Binary loading results...");
    ByteReader file = ByteReader_make(data.data(), data.size());
    ResultBinaryHeader h = ResultBinaryHeader_load(&file);
    if (h.resultcount < 0)
        return list;
    printstatus("Binary loading results... header OK");
    const unsigned char* bytes = (const unsigned char*)data.data();
    size_t pos = file.pos;
    // The header is read again for every record, so a small file could otherwise
    // take hours or all memory: many fields of no size, or a long parameter table
    // over records of a few bytes. What the records build (fields and parameters
    // walked, text made) is bounded by the file's size.
    uint64_t budget = std::max<uint64_t>(RESULTBINARY_MINBUDGET, (uint64_t)RESULTBINARY_EXPANSION * data.size());
    uint64_t spent = 0;
    // For each parameter of each table, the first one of its table with the same name
    // (case ignored): found once here, so that no record searches its genome for them.
    std::vector<std::vector<int32_t>> firstsame(h.params.size());
    for (size_t t = 0; t < h.params.size(); t++) {
        std::unordered_map<std::string, int32_t> seen;
        for (size_t i = 0; i < h.params[t].size(); i++) {
            std::string key = h.params[t][i];
            for (char& c : key)
                c = lc(c);
            // emplace leaves an existing entry alone and returns it, so a table A, B, a gives 0,
            // 1, 0.
            firstsame[t].push_back(seen.emplace(std::move(key), (int32_t)i).first->second);
        }
    }
    // A record of no bytes consumes nothing, so the loop would never meet the end of the file.
    for (int32_t k = 0; k < h.resultcount && h.recordsize > 0 && pos < data.size(); k++) {
        if ((uint64_t)(data.size() - pos) < (uint64_t)h.recordsize)
            break; // cut short: the records read so far stay
        const unsigned char* rec = bytes + pos;
        pos += (size_t)h.recordsize;
        Genome g;
        Genome_init(&g);
        GenomeIndex index = GenomeIndex_make(&g);
        // These values stand when the header lacks a field: no version text, no lattice and a work
        // of -1.
        double score = 0, work = -1.0;
        float version = 0;
        char letter = 0;
        int32_t chl = 0, opt = -1;
        std::string chk;
        // rec advances by the declared size whatever the name, so an unrecognised field cannot
        // shift the ones after it. When the loop ends, rec points at the genome part.
        for (const ResultBinaryField& f : h.fields) {
            const unsigned char* v = rec;
            rec += f.size;
            if (f.name == "score") {
                unsigned char b[8];
                fieldbytes(v, f.size, b, 8);
                uint64_t u = le64(b);
                // The stored bits are copied into the double as they are; an assignment would
                // convert the integer's value instead.
                memcpy(&score, &u, 8);
            } else if (f.name == "calc") {
                unsigned char b[8];
                fieldbytes(v, f.size, b, 8);
                uint64_t u = le64(b);
                memcpy(&work, &u, 8);
            } else if (f.name == "ver") {
                unsigned char b[4];
                fieldbytes(v, f.size, b, 4);
                uint32_t u = le32(b);
                memcpy(&version, &u, 4);
            } else if (f.name == "verx") {
                fieldbytes(v, f.size, &letter, 1);
            } else if (f.name == "chl") {
                unsigned char b[4];
                fieldbytes(v, f.size, b, 4);
                chl = (int32_t)le32(b);
            } else if (f.name == "chk") {
                // chl holds the real length of the padded checksum, so its field must come before
                // chk; otherwise the length is still 0 and the checksum stays empty. A length
                // beyond the field is cut to its size.
                size_t n = chl > 0 ? std::min((size_t)f.size, (size_t)chl) : 0;
                chk.assign((const char*)v, n);
            } else if (f.name == "opt") {
                unsigned char b[4];
                fieldbytes(v, f.size, b, 4);
                opt = (int32_t)le32(b);
                // An index outside the lattice list becomes -1, which lets the code below index
                // the lattices and tables without further checks.
                if (opt < 0 || opt >= (int32_t)h.lattices.size())
                    opt = -1;
            } else if (!f.name.empty() && f.name[0] == '#') {
                unsigned char b[4];
                fieldbytes(v, f.size, b, 4);
                int32_t value = (int32_t)le32(b);
                // A negative value adds no entry to the genome.
                if (value >= 0)
                    GenomeIndex_set(&index, f.name.c_str(), value);
            } else {
                printmessagef("[WARNING] Unrecognised binary file field '%s'", shownname(f.name).c_str());
            }
        }
        // The parameters are charged before they are walked, so a long table is refused before it
        // costs time. The text made from a record is charged afterwards and counts at the next
        // record's check.
        spent += h.fields.size() + (opt >= 0 ? h.params[(size_t)opt].size() : 0);
        if (spent > budget) {
            printmessagef("Binary loading results... stopped after %d results: the file's header makes its records "
                          "build more than %d times its size", (int)list.size(), (int)RESULTBINARY_EXPANSION);
            break;
        }
        if (opt >= 0) {
            const std::vector<std::string>& table = h.params[(size_t)opt];
            // All bits set marks a parameter the record does not have: 1023 at 10 bits.
            uint32_t absent = (1u << h.bits) - 1;
            // Where each first parameter of a name went in this genome. Only a '#' name
            // can meet an entry of the fields; every other one is new when first met.
            std::vector<int32_t> at(table.size(), -1);
            for (size_t i = 0; i < table.size(); i++) {
                uint32_t level = getbits(rec, h.genomebytes, (int64_t)i * h.bits, h.bits);
                if (level == absent)
                    continue;
                const char* name = table[i].c_str();
                // entry refers into at, so the index stored below is found again by later slots of
                // the same name. The last level present wins: A at 3 and then a at 7 leave one
                // entry, set from 7.
                int32_t& entry = at[(size_t)firstsame[(size_t)opt][i]];
                if (entry >= 0)
                    g.values[(size_t)entry] = Genome_clamp(&g, name, (int32_t)level);
                else if (genomeismeta(name))
                    entry = GenomeIndex_set(&index, name, (int32_t)level);
                else
                    entry = Genome_add(&g, name, Genome_clamp(&g, name, (int32_t)level));
            }
        }
        char vtext[64] = "";
        // A version below 0.01 counts as none, and its letter is dropped with it. %g shows six
        // significant digits, which hides the float's rounding: a stored 4.3 prints as v4.3.
        if (version >= 0.01f) {
            if (letter)
                snprintf(vtext, sizeof vtext, "v%g%c", (double)version, letter);
            else
                snprintf(vtext, sizeof vtext, "v%g", (double)version);
        }
        list.push_back(Result_binline(&g, score, work, vtext[0] ? vtext : nullptr,
                                      opt >= 0 ? h.lattices[(size_t)opt].c_str() : nullptr, chk, "", format));
        spent += list.back().genome.size() + list.back().text.size();
        if (list.size() % 100 == 0) {
            char line[128];
            snprintf(line, sizeof line, "Binary loading results... %d (%.1lf%%)", (int)list.size(),
                     100.0 * (double)pos / (double)data.size());
            printstatus(line);
        }
    }
    char line[128];
    snprintf(line, sizeof line, "Binary loading results... OK (%d results)", (int)list.size());
    printstatus(line);
    return list;
}

// An unreadable file gives the same empty list as one whose header is refused.
ResultList Results_loadbinary(const char* path, const ResultFormat& format)
{
    std::string data;
    if (!platform_readwhole(path, data))
        return ResultList();
    return Results_loadbinarydata(data, format);
}

// Collects the names and widths first, then writes header and records into *out. It returns false,
// with *out empty, when a level would need more than RESULTBINARY_MAXBITS bits.
bool Results_binarydata(const ResultList& list, std::string* out)
{
    out->clear();
    int32_t n = (int32_t)list.size();
    // Bits per level from the first record's digit width.
    int digits = n > 0 ? Result_precision(list[0].genome.c_str(), list[0].text.c_str()).genomedigits : 0;
    int64_t levels = 1;
    for (int i = 0; i < digits; i++)
        levels *= 10;
    int b = 1;
    // One code more than the number of levels is needed, for the absent mark. Three digits make
    // 1000 levels, so 1001 codes and b = 10; no digits still give b = 1.
    while (((int64_t)1 << b) < levels + 1)
        b++;
    if (b > RESULTBINARY_MAXBITS)
        return false;

    // Parsed genomes and lattices; tables keyed by lower-case names.
    std::vector<Genome> genomes((size_t)n);
    // Records without a lattice keep -1. They have no parameter table, so only their '#' values
    // are written and their genome part stays zero.
    std::vector<int> latticeof((size_t)n, -1);
    std::vector<std::string> lattices;                 // first spelling met
    std::unordered_map<std::string, int> latticeindex; // lower case -> index in lattices
    std::vector<std::unordered_set<std::string>> tables;
    std::vector<std::string> metanames;
    std::unordered_set<std::string> metaseen;
    // Going from the last record to the first decides which spelling of a lattice is kept, the one
    // in its last record, and also the order of the '#' fields.
    for (int32_t k = n - 1; k >= 0; k--) {
        if (k % 100 == 0) {
            char line[64];
            snprintf(line, sizeof line, "Getting genome parameters... %d", k);
            printstatus(line);
        }
        const Result& r = list[(size_t)k];
        genomes[(size_t)k] = Genome_parse(r.genome.c_str(), true);
        const Genome& g = genomes[(size_t)k];
        for (int i = g.count - 1; i >= 0; i--) {
            const std::string& name = g.names[(size_t)i];
            if (genomeismeta(name.c_str()) && metaseen.insert(name).second)
                metanames.push_back(name);
        }
        std::optional<std::string> lat = Result_lattice(r.text.c_str());
        if (!lat)
            continue;
        std::string key = lower(*lat);
        auto it = latticeindex.find(key);
        int index;
        if (it == latticeindex.end()) {
            index = (int)lattices.size();
            latticeindex.emplace(key, index);
            lattices.push_back(*lat);
            tables.emplace_back();
        } else {
            index = it->second;
        }
        latticeof[(size_t)k] = index;
        for (int i = 0; i < g.count; i++)
            if (!genomeismeta(g.names[(size_t)i].c_str()))
                tables[(size_t)index].insert(g.names[(size_t)i]);
    }
    // Sort the lattices and their tables by name.
    std::vector<int> order(lattices.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = (int)i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return lessi(lattices[(size_t)x], lattices[(size_t)y]); });
    // rank is the inverse of order: it turns the index a lattice got when first met into its place
    // in the file. Lattices met as B, C, A give order 2, 0, 1 and rank 1, 2, 0.
    std::vector<int> rank(lattices.size());
    for (size_t i = 0; i < order.size(); i++)
        rank[(size_t)order[i]] = (int)i;
    std::vector<std::vector<std::string>> sorted(lattices.size());
    std::vector<std::unordered_map<std::string, int>> position(lattices.size());
    int32_t P = 1;
    for (size_t i = 0; i < order.size(); i++) {
        std::vector<std::string>& t = sorted[i];
        // A hash set has no useful order of its own; sorting fixes which slot each name gets, and
        // position then finds that slot by name.
        t.assign(tables[(size_t)order[i]].begin(), tables[(size_t)order[i]].end());
        std::sort(t.begin(), t.end(), lessi);
        for (size_t j = 0; j < t.size(); j++)
            position[i].emplace(t[j], (int)j);
        P = std::max(P, (int32_t)t.size());
    }
    // Must equal the genomebytes that the header reader computes, or every record after the first
    // would be read from the wrong place. P is at least 1, so the part is never empty.
    int64_t G = ((int64_t)b * P + 7) / 8;
    // Records have one fixed size, so the checksum field is as wide as the longest checksum in the
    // list, and at least one byte.
    int32_t chksize = 1;
    std::vector<std::string> checksums((size_t)n);
    for (int32_t k = 0; k < n; k++) {
        checksums[(size_t)k] = Result_storedchecksum(list[(size_t)k].text.c_str());
        chksize = std::max(chksize, (int32_t)checksums[(size_t)k].size());
    }

    printmessage("Binary saving results...");
    std::string& o = *out;
    bytes_putraw(o, MAGIC, 4);
    bytes_puti32(o, n);
    bytes_puti32(o, P);
    bytes_puti32(o, b);
    bytes_puti32(o, (int32_t)lattices.size());
    for (int i : order)
        bytes_putcstr(o, lattices[(size_t)i].c_str());
    for (size_t i = 0; i < order.size(); i++)
        for (int32_t j = 0; j < P; j++)
            bytes_putcstr(o, j < (int32_t)sorted[i].size() ? sorted[i][(size_t)j].c_str() : "");
    struct Field {
        int32_t size;
        const char* name;
    };
    // The record loop below writes values in exactly this order and with these sizes, and chl
    // precedes chk because the reader needs the length first. The '#' names point into metanames,
    // which must stay unchanged until the header is written.
    std::vector<Field> fields = {{8, "score"}, {8, "calc"}, {4, "ver"}, {1, "verx"},
                                 {4, "chl"},   {chksize, "chk"}, {4, "opt"}};
    for (const std::string& m : metanames)
        fields.push_back({4, m.c_str()});
    bytes_puti32(o, (int32_t)fields.size());
    for (const Field& f : fields) {
        bytes_puti32(o, f.size);
        bytes_putcstr(o, f.name);
    }
    uint32_t absent = (1u << b) - 1;
    std::vector<unsigned char> part((size_t)G);
    for (int32_t k = 0; k < n; k++) {
        const Result& r = list[(size_t)k];
        const char* text = r.text.c_str();
        bytes_putf64(o, r.score);
        bytes_putf64(o, Result_work(text));
        float version = Result_version(text);
        uint32_t vbits;
        memcpy(&vbits, &version, 4);
        bytes_putu32(o, vbits);
        bytes_putu8(o, (uint8_t)Result_versionletter(text));
        const std::string& chk = checksums[(size_t)k];
        // The real length goes first and zero bytes fill the field: abc in a field of 5 is stored
        // as 3, then abc and two zeros.
        bytes_puti32(o, (int32_t)chk.size());
        bytes_putraw(o, chk.data(), chk.size());
        o.append((size_t)chksize - chk.size(), '\0');
        int lat = latticeof[(size_t)k];
        int sortedindex = lat >= 0 ? rank[(size_t)lat] : -1;
        bytes_puti32(o, sortedindex);
        const Genome& g = genomes[(size_t)k];
        // Each record carries a value for each '#' name met anywhere in the list, as the fixed
        // record size demands.
        for (const std::string& m : metanames)
            bytes_puti32(o, Genome_get(&g, m.c_str()));
        // putbits only sets bits, so the levels of the previous record must be cleared first.
        std::fill(part.begin(), part.end(), 0);
        if (sortedindex >= 0) {
            const std::vector<std::string>& t = sorted[(size_t)sortedindex];
            std::vector<uint32_t> slots(t.size(), absent);
            for (int i = 0; i < g.count; i++) {
                auto it = position[(size_t)sortedindex].find(g.names[(size_t)i]);
                // Stored levels never equal absent, so a slot still holding it is unfilled; when a
                // name repeats, its first value is kept. At 10 bits, 1500 is stored as 1022 and -3
                // as 0.
                if (it != position[(size_t)sortedindex].end() && slots[(size_t)it->second] == absent) {
                    int32_t v = g.values[(size_t)i];
                    // A level must not read back as "absent".
                    slots[(size_t)it->second] = (uint32_t)std::clamp<int64_t>(v, 0, (int64_t)absent - 1);
                }
            }
            // Slots past this lattice's own table remain zero; the reader stops at the table's end
            // and does not look at them.
            for (size_t i = 0; i < slots.size(); i++)
                putbits(part.data(), G, (int64_t)i * b, b, slots[i]);
        }
        bytes_putraw(o, part.data(), part.size());
        if (k % 100 == 0) {
            char line[64];
            snprintf(line, sizeof line, "Binary saving results... %d", k);
            printstatus(line);
        }
    }
    char line[64];
    snprintf(line, sizeof line, "Binary saved %d results", n);
    printstatus(line);
    return true;
}

// The data is built completely in memory before the file is touched, so a list that cannot be
// packed leaves an existing file as it was.
bool Results_savebinary(const ResultList& list, const char* path)
{
    std::string data;
    if (!Results_binarydata(list, &data))
        return false;
    return platform_replacefile(path, data.data(), data.size());
}

ResultList Results_loadany(const char* path, const ResultFormat& format)
{
    size_t n = strlen(path);
    // The name's ending chooses the loader, not the content. The length test comes first, so the
    // pointer cannot fall before the start of a short path.
    if (n >= 4 && strsamei(path + n - 4, ".bin"))
        return Results_loadbinary(path, format);
    return Results_load(path, nullptr);
}

bool Results_bintotxt(const char* in, const char* out)
{
    return Results_save(Results_loadbinary(in, resultformat_client()), out, false);
}

// The bit width follows the first record of the text file, as in Results_binarydata. False means
// the levels were too wide or the output could not be replaced.
bool Results_txttobin(const char* in, const char* out)
{
    return Results_savebinary(Results_load(in, nullptr), out);
}
