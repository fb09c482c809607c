// The particle species: twenty rows in fixed index order with rest energy,
// charge, identification codes, lifetime and decay channels. The table is
// built once (species_build) and never changes afterwards, so worker threads
// read it without locks.
#pragma once
#include <cstdint>

enum {
    SPECIES_COUNT = 20,
    DECAY_MAXPRODUCTS = 4, // the longest channel has three products
    DECAY_MAXCHANNELS = 8,
};

// Species indices, in table order.
enum Species {
    PIPLUS = 0, MUPLUS = 1, PIMINUS = 2, MUMINUS = 3, PROTON = 4, PBAR = 5,
    KPLUS = 6, KMINUS = 7, EPLUS = 8, EMINUS = 9, NU_E = 10, NU_EBAR = 11,
    NU_MU = 12, NU_MUBAR = 13, PIZERO = 14, NEUTRON = 15, HMINUS = 16,
    B5PLUS = 17, O8PLUS = 18, NA11PLUS = 19,
};

// One decay channel: its branching ratio (normalised so that a species' ratios
// sum to 1) and its product species in the order written.
struct DecayChannel {
    double ratio;
    int32_t nproducts;                   // 0 for a channel that only removes weight
    int32_t products[DECAY_MAXPRODUCTS]; // species indices
};

struct SpeciesInfo {
    const char* name;
    double restenergy; // J
    double mass;       // kg, rest energy / c^2
    double charge;     // C
    int32_t mars;      // MARS code; 0 for the ions, which have none
    int32_t pdg;       // PDG code; 0 for the ions, which have none
    double lifetime;   // s, proper time; 0 = stable
    int32_t nchannels;
    DecayChannel channels[DECAY_MAXCHANNELS];
};

// Builds the table; a second call does nothing.
void species_build();

// Whole-name lookup, ASCII case ignored: the words "Pion", "Muon", "Proton",
// "Neutron", "Electron", "Positron", then the names from index 19 down to 0.
// Empty or null text gives -1 silently; no match warns and gives -1.
int species_byname(const char* text);
// The same order, but a row matches when its name occurs anywhere in the text.
int species_bysubstring(const char* text);
// MARS code to index, searching the sixteen coded species from the highest index down.
int species_bymars(int code);

// Accessors; index must be 0..SPECIES_COUNT-1 and the table built.
const SpeciesInfo* species_info(int index);
const char* species_name(int index);
double species_restenergy(int index); // J
double species_mass(int index);       // kg
double species_charge(int index);     // C
double species_lifetime(int index);   // s
int species_mars(int index);
int species_pdg(int index);
int species_channelcount(int index);
const DecayChannel* species_channels(int index);
