/*
 * Turns particle files into shared parsed tables and works out which of their lines a source uses
 * and how many particles they make. SourceFile_read splits a whole file into a header and data
 * lines, parsenumbers turns those into rows of numbers, and SourceFile_cached keeps the result for
 * later builds. The cached list is touched only under cachelock, while the parse counter is
 * atomic. Results are shared pointers to const data, so dropping a cache entry leaves the data
 * alive for whoever still holds it.
 */
#include "tracking/components/sourcefile.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "platform/files.h"
#include "tracking/hashrand.h"
#include "tracking/simulation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

bool SourceFile_read(const char* path, SourceFile* file)
{
    std::string text;
    if (!platform_readwhole(path, text))
        return false;
    file->header.clear();
    file->lines.clear();
    // The first line becomes the header even when blank, and a last line without an ending still
    // counts. An empty file gives an empty header, no lines and true.
    bool first = true;
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\n' && text[j] != '\r' && text[j] != '\0')
            j++;
        if (first)
            file->header.assign(text, i, j - i);
        else if (j - i >= 2)
            file->lines.emplace_back(text, i, j - i);
        first = false;
        if (j + 1 < n && text[j] == '\r' && text[j + 1] == '\n')
            j++;
        i = j + 1;
    }
    return true;
}

namespace {

struct CachedFile {
    std::string path;
    SourceParse parse; // the parsing it holds: one file may be read as two kinds
    int64_t size = -1;
    double when = 0;
    std::shared_ptr<const void> parsed;
};

std::mutex cachelock;
std::vector<CachedFile> cached; // at most CACHED files, the latest used last
constexpr size_t CACHED = 8;
std::atomic<uint64_t> parses{0};

std::shared_ptr<const void> parsenumbers(const char* path)
{
    SourceFile file;
    if (!SourceFile_read(path, &file))
        return nullptr;
    auto n = std::make_shared<SourceNumbers>();
    n->header = std::move(file.header);
    n->values.assign(file.lines.size() * SOURCE_VALUES, 0.0);
    n->read.assign(file.lines.size(), 0);
    for (size_t i = 0; i < file.lines.size(); i++) {
        const char* p = file.lines[i].c_str();
        double* v = &n->values[i * SOURCE_VALUES];
        int k = 0;
        // Stops at the first field that fails and leaves the rest at 0: "1,2,x,4" gives read = 2,
        // and the 4 is never reached.
        while (k < SOURCE_VALUES && source_readdouble(&p, &v[k], ','))
            k++;
        n->read[i] = (uint8_t)k;
    }
    return n;
}

} // namespace

std::shared_ptr<const void> SourceFile_cached(const char* relative, SourceParse parse)
{
    // Named by the whole path: two program folders may hold files of one name.
    std::error_code ec;
    std::string whole = std::filesystem::absolute(relative, ec).string();
    const char* path = ec ? relative : whole.c_str();
    double when = 0;
    // Size and time are taken before the parse, so a file rewritten meanwhile is stored under its
    // old stamp and parsed again at the next call.
    const int64_t size = platform_filesize(path);
    const bool dated = platform_filetime(path, &when);
    auto same = [&](const CachedFile& c) { return c.path == path && c.parse == parse; };
    {
        std::lock_guard<std::mutex> lock(cachelock);
        for (size_t i = 0; i < cached.size(); i++)
            if (same(cached[i])) {
                if (dated && size >= 0 && cached[i].size == size && cached[i].when == when) {
                    // A hit moves to the back, which keeps the front entry the least recently
                    // used, the one dropped when the list is full.
                    std::rotate(cached.begin() + (long)i, cached.begin() + (long)i + 1, cached.end());
                    return cached.back().parsed;
                }
                cached.erase(cached.begin() + (long)i);
                break;
            }
    }
    // Parsed outside the lock: two builds that miss at once both parse, and the
    // later one's copy is kept.
    std::shared_ptr<const void> n = parse(relative);
    if (n)
        parses.fetch_add(1, std::memory_order_relaxed);
    // Without both size and time a later call could not tell whether the file changed, so the
    // result is returned but not kept.
    if (!n || !dated || size < 0)
        return n;
    std::lock_guard<std::mutex> lock(cachelock);
    // Searched again because another build may have stored the same file while the lock was
    // released; this keeps one entry per path and parse function.
    for (size_t i = 0; i < cached.size(); i++)
        if (same(cached[i])) {
            cached.erase(cached.begin() + (long)i);
            break;
        }
    if (cached.size() >= CACHED)
        cached.erase(cached.begin());
    cached.push_back(CachedFile{path, parse, size, when, n});
    return n;
}

std::shared_ptr<const SourceNumbers> SourceFile_numbers(const char* path)
{
    return std::static_pointer_cast<const SourceNumbers>(SourceFile_cached(path, parsenumbers));
}

uint64_t SourceFile_parses() { return parses.load(std::memory_order_relaxed); }

int64_t source_copies(int timespread, int axial)
{
    return (int64_t)(timespread > 1 ? timespread : 1) * (axial > 1 ? axial : 1);
}

uint32_t source_idmultiplier(int64_t copies)
{
    // Gives the smallest power of ten not below copies, at most 1000000000: 25 copies give 100,
    // and 1 copy gives 1.
    uint32_t D = 1000000000u;
    while (D >= 10 && (int64_t)(D / 10) >= copies) // D >= 10 copies, without overflow
        D /= 10;
    return D;
}

bool source_withinbound(const Simulation* sim, const Cell* cell, const char* kind, int64_t lines, int64_t copies)
{
    const int64_t have = (int64_t)sim->particles.records.size();
    const int64_t room = have < SOURCE_MAXPARTICLES ? SOURCE_MAXPARTICLES - have : 0;
    // Dividing the room avoids overflow in lines * copies: with 4194304 free and 1000 copies, 4194
    // lines pass and 4195 do not.
    if (lines <= 0 || copies <= 0 || lines <= room / copies)
        return true;
    std::string place = "Lattice '" + strmessagesafe(sim->machine ? sim->machine->name.c_str() : "") + "'";
    if (cell->line > 0)
        place += ", line " + std::to_string(cell->line);
    printmessagef("[FATAL] %s '%s' would make %.0f particles (%lld lines, %lld copies of each), more than the "
                  "%lld that the sources of a beamline may make together\n(%s)",
                  kind, strmessagesafe(cell->name.c_str()).c_str(), (double)lines * (double)copies,
                  (long long)lines, (long long)copies, (long long)SOURCE_MAXPARTICLES, place.c_str());
    return false;
}

uint32_t source_cellindex(const Simulation* sim, const Cell* cell)
{
    int index = sim->machine ? Cell_indexof(sim->machine, cell) : -1;
    return index < 0 ? 0u : (uint32_t)index;
}

int64_t source_line(const Simulation* sim, const Cell* cell, int64_t i)
{
    const int64_t D = sim->particledivisor > 1 ? sim->particledivisor : 1;
    if (D == 1)
        return i;
    const uint32_t first = hashint(sim->runseed, 0x51CEu + source_cellindex(sim, cell)) % (uint32_t)D;
    return i * D + (int64_t)first;
}

bool source_readdouble(const char** p, double* v, char sep)
{
    char* end;
    double d = strtod(*p, &end);
    if (end == *p || !std::isfinite(d))
        return false;
    *v = d;
    // The separator must follow the number directly: in "1 ,2" the blank stops the skip, and the
    // next read fails at the comma.
    if (sep && *end == sep)
        end++;
    *p = end;
    return true;
}

bool source_readint(const char** p, int* v)
{
    char* end;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    long l = strtol(*p, &end, 10);
    if (end == *p || errno == ERANGE || l > 2147483647L || l < -2147483647L - 1)
        return false;
    *v = (int)l;
    *p = end;
    return true;
}
