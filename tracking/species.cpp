// The species table and its lookups. Decay channels are read from their written
// form ("parent --> product product ...") once, at species_build.
#include "tracking/species.h"

#include "core/messages.h"
#include "core/strings.h"
#include "tracking/kinematics.h"
#include "tracking/textmatch.h"

#include <cstring>

namespace {

// The constants of a species as written; species_build converts them to SI units in the public
// table.
struct SpeciesRow {
    const char* name;
    double mev;   // rest energy, MeV
    int charge;   // multiples of e
    int mars, pdg;
};

// Row order must be that of enum Species, because the index is the only link between the two.
const SpeciesRow rows[SPECIES_COUNT] = {
    {"pi+", 139.5702, +1, 3, 211},
    {"mu+", 105.6583568, +1, 7, -13},
    {"pi-", 139.5702, -1, 4, -211},
    {"mu-", 105.6583568, -1, 8, 13},
    {"p", 938.272029, +1, 1, 2212},
    {"pbar", 938.272029, -1, 12, -2212},
    {"K+", 493.677, +1, 5, 321},
    {"K-", 493.677, -1, 6, -321},
    {"e+", 0.510998918, +1, 11, -11},
    {"e-", 0.510998918, -1, 10, 11},
    {"nu_e", 0, 0, 20, 12},
    {"nu_ebar", 0, 0, 21, -12},
    {"nu_mu", 0, 0, 18, 14},
    {"nu_mubar", 0, 0, 19, -14},
    {"pi0", 134.9766, 0, 13, 111},
    {"n", 939.56536, 0, 2, 2112},
    {"H-", 939.293976, -1, 0, 0},
    {"B5+", 10329, +5, 0, 0},
    {"O8+", 15024, +8, 0, 0},
    {"Na11+", 21597, +11, 0, 0},
};
// The sixteen species with identification codes are indices 0..15.
constexpr int CODED_SPECIES = 16;

// One channel of a parent, with the parent's lifetime in seconds repeated on each of its lines.
struct DecayLine {
    double lifetime;
    const char* channel;
    double ratio;
};

// Ratios need not sum to exactly 1, since species_build normalises them. The space after the arrow
// in a channel without products belongs to the separator and must stay.
const DecayLine decaylines[] = {
    {2.6033e-08, "pi+ --> mu+ nu_mu", 0.999877},
    {2.6033e-08, "pi+ --> e+ nu_e", 0.000123},
    {2.6033e-08, "pi- --> mu- nu_mubar", 0.999877},
    {2.6033e-08, "pi- --> e- nu_ebar", 0.000123},
    {2.19703e-06, "mu+ --> e+ nu_e nu_mubar", 1},
    {2.19703e-06, "mu- --> e- nu_ebar nu_mu", 1},
    {1.2385e-08, "K+ --> mu+ nu_mu", 0.6339},
    {1.2385e-08, "K+ --> pi0 e+ nu_e", 0.0493},
    {1.2385e-08, "K+ --> pi0 mu+ nu_mu", 0.033},
    {1.2385e-08, "K+ --> pi+ pi0", 0.2103},
    {1.2385e-08, "K+ --> pi+ pi0 pi0", 0.01757},
    {1.2385e-08, "K+ --> pi+ pi+ pi-", 0.0559},
    {1.2385e-08, "K- --> mu- nu_mubar", 0.6339},
    {1.2385e-08, "K- --> pi0 e- nu_ebar", 0.0493},
    {1.2385e-08, "K- --> pi0 mu- nu_mubar", 0.033},
    {1.2385e-08, "K- --> pi- pi0", 0.2103},
    {1.2385e-08, "K- --> pi- pi0 pi0", 0.01757},
    {1.2385e-08, "K- --> pi- pi- pi+", 0.0559},
    {8.4e-17, "pi0 --> ", 0.98798},
    {8.4e-17, "pi0 --> e+ e-", 0.01198},
};

SpeciesInfo table[SPECIES_COUNT];
bool built = false;

// The six words accepted besides the species names, with their indices.
struct Alias {
    const char* word;
    int index;
};
// Words without a sign stand for one charge state: the positive one for pions and muons, the
// negative one for "Electron".
const Alias aliases[] = {
    {"Pion", PIPLUS}, {"Muon", MUPLUS}, {"Proton", PROTON},
    {"Neutron", NEUTRON}, {"Electron", EMINUS}, {"Positron", EPLUS},
};

// Exact names only, no warning: used while reading the decay lines.
int exactname(const char* text)
{
    for (int i = SPECIES_COUNT - 1; i >= 0; i--)
        if (strsamei(text, rows[i].name))
            return i;
    return -1;
}

// Appends one channel to its parent's entry in the table. Channels keep the order of the lines,
// and a malformed line is fatal, so a mistake in the constants shows at start-up.
void adddecayline(const DecayLine& line)
{
    // Exactly two sides are required; "pi0 --> " still gives two, the second one empty.
    char** sides = explode(" --> ", line.channel);
    int parent = explodesegs(sides) == 2 ? exactname(sides[0]) : -1;
    if (parent < 0)
        fatalf("Bad decay channel '%s'", line.channel);
    SpeciesInfo& s = table[parent];
    if (s.nchannels >= DECAY_MAXCHANNELS)
        fatalf("Too many decay channels for %s", s.name);
    DecayChannel& ch = s.channels[s.nchannels++];
    ch.ratio = line.ratio;
    ch.nproducts = 0;
    // Each line of a parent sets this again, so the last one counts and its lines must agree.
    s.lifetime = line.lifetime;
    char** products = explode(" ", sides[1]);
    for (int i = 0; i < explodesegs(products); i++) {
        if (!products[i][0])
            continue; // the written form of a channel without products
        int p = exactname(products[i]);
        if (p < 0 || ch.nproducts >= DECAY_MAXPRODUCTS)
            fatalf("Bad decay channel '%s'", line.channel);
        ch.products[ch.nproducts++] = p;
    }
    explodefree(products);
    explodefree(sides);
}

// The lookup order shared by the whole-name and substring forms.
int lookup(const char* text, bool (*matches)(const char* text, const char* name))
{
    if (!text || !text[0])
        return -1;
    // The words come before the names because the substring form would otherwise take "Proton" for
    // the neutron: it contains "n", which is met at index 15.
    for (const Alias& a : aliases)
        if (matches(text, a.word))
            return a.index;
    // The direction matters for substrings: "pbar" also contains "p", and index 5 is met before
    // index 4.
    for (int i = SPECIES_COUNT - 1; i >= 0; i--)
        if (matches(text, rows[i].name))
            return i;
    printmessagef("[WARNING] Unrecognised particle species '%s'", text);
    return -1;
}

bool wholename(const char* text, const char* name) { return strsamei(text, name); }
bool substring(const char* text, const char* name) { return containsi(text, name); }

} // namespace

void species_build()
{
    // A second pass would clear and refill entries that others may be reading. The flag has no
    // lock, so the first call must come before worker threads start.
    if (built)
        return;
    built = true;
    for (int i = 0; i < SPECIES_COUNT; i++) {
        SpeciesInfo& s = table[i];
        // Zeroes the lifetime and the channel count, which leaves a species without decay lines
        // stable. This has to precede the decay lines, whose channels it would wipe.
        s = SpeciesInfo{};
        s.name = rows[i].name;
        s.restenergy = rows[i].mev * JOULES_PER_MEV;
        s.mass = s.restenergy / SPEED_OF_LIGHT2;
        s.charge = rows[i].charge * ELEMENTARY_CHARGE;
        s.mars = rows[i].mars;
        s.pdg = rows[i].pdg;
    }
    for (const DecayLine& line : decaylines)
        adddecayline(line);
    for (SpeciesInfo& s : table) {
        double sum = 0;
        for (int c = 0; c < s.nchannels; c++)
            sum += s.channels[c].ratio;
        // The pi0 ratios sum to 0.99996, so 0.98798 becomes about 0.98802. A species without
        // channels has sum 0, but then this loop does not run and nothing is divided.
        for (int c = 0; c < s.nchannels; c++)
            s.channels[c].ratio /= sum;
    }
}

int species_byname(const char* text) { return lookup(text, wholename); }
int species_bysubstring(const char* text) { return lookup(text, substring); }

int species_bymars(int code)
{
    // The search leaves out the ions, whose stored code 0 is no real one; code 0 therefore warns
    // and gives -1 instead of an ion.
    for (int i = CODED_SPECIES - 1; i >= 0; i--)
        if (rows[i].mars == code)
            return i;
    printmessagef("[WARNING] Unrecognised %s PID %d", "MARS", code);
    return -1;
}

// The pointer goes into the static table and stays valid for the life of the process. Neither this
// nor the accessors below check the index, so a -1 from a failed lookup must be caught by the
// caller.
const SpeciesInfo* species_info(int index) { return &table[index]; }
const char* species_name(int index) { return table[index].name; }
double species_restenergy(int index) { return table[index].restenergy; }
double species_mass(int index) { return table[index].mass; }
double species_charge(int index) { return table[index].charge; }
double species_lifetime(int index) { return table[index].lifetime; }
int species_mars(int index) { return table[index].mars; }
int species_pdg(int index) { return table[index].pdg; }
int species_channelcount(int index) { return table[index].nchannels; }
// Only the first species_channelcount(index) entries are filled.
const DecayChannel* species_channels(int index) { return table[index].channels; }
