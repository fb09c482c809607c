// The simulation display of the client's graphics mode: the three-dimensional view
// of the beamline and its particles, the status line, the information panel, the
// phase-space plots, the legend, the text-entry prompts and the help screen; the
// key table; the display settings and their file "display.dat".
//
// The display only reads the simulation; what it may change of the run (pause,
// steps per frame, quit) it changes through the pointers of DisplayRun.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Simulation;
struct Cell;
struct Particle;

// View-flag bits.
enum : uint32_t {
    VIEW_MUONS = 1u << 0,
    VIEW_PIONS = 1u << 1,
    VIEW_LOSTSHIFT = 2,           // bits 2-3: lost-particle mode 0-3 (2 hides them)
    VIEW_GRID = 1u << 4,
    VIEW_CELLSHIFT = 5,           // bits 5-6: beamline-cell mode 0-3
    VIEW_BOXES = 1u << 7,
    VIEW_SOLENOIDS = 1u << 8,
    VIEW_BMAGNETS = 1u << 9,
    VIEW_APERTURES = 1u << 10,
    VIEW_BLOCKAGES = 1u << 11,    // no key: F12 and the settings file only
    VIEW_COLOURSHIFT = 12,        // bits 12-13: particle colour mode 0-3
    VIEW_LEGEND = 1u << 14,
};
// What F12 sets: everything except the bounding boxes.
constexpr uint32_t VIEW_EVERYTHING = VIEW_MUONS | VIEW_PIONS | (1u << VIEW_LOSTSHIFT) | VIEW_GRID |
                                     (2u << VIEW_CELLSHIFT) | VIEW_SOLENOIDS | VIEW_BMAGNETS | VIEW_APERTURES |
                                     VIEW_BLOCKAGES | (1u << VIEW_COLOURSHIFT) | VIEW_LEGEND;

enum { DISPLAY_FILE_BYTES = 186 };

struct DisplaySettings {
    uint32_t viewflags = VIEW_EVERYTHING;
    bool phaseplots = false;      // H
    bool particleinfo = false;    // I (also the camera's keyboard mode)
    bool bigparticles = false;    // O
    bool autoframerate = true;    // A
    bool framechosen = false;     // the frame rate was chosen with A, F or G (kept in the file)
    int32_t stepsperframe = 1;    // F and G, 1..128
    bool autoview = true;         // V
    bool smalltext = false;       // S
    int infomode = 1;             // Space: 0, 1, 2
    int graphmode = 0;            // L: 0-3
    uint32_t graphs = 0x3FF;      // numpad 0-9 toggle the individual graphs
    bool recording = false;       // R
    bool stereo = false;          // 2 / 3
    bool dtoggle = false;         // D
    double gridspacing = 0.01;    // m, Shift+F5
    // While a switch of this run holds the frame rate or the auto view off over what
    // "display.dat" held: the file's byte, written back by a save (-1: not held).
    int fileframebyte = -1;       // byte 15; A, F or G end the hold
    int fileautoview = -1;        // byte 20; V or P end the hold
};
extern DisplaySettings display;

// The run as the display sees it. Pointers may be null (then the key has no effect).
struct DisplayRun {
    Simulation* sim = nullptr;       // null, or a run whose machine may still be null
    const char* latticename = "";    // shown when the run has no machine cell
    bool* simulating = nullptr;      // P pauses
    int* stepsperframe = nullptr;    // F and G
    int* stopcode = nullptr;         // Q sets 2
    bool keepresults = true;         // false: no results-database line
    int resultcount = 0;
    const char* resultsdat = "results.dat";
    const char* resultstxt = "results.txt";
    double sincesend = -1;           // s since the last send; negative: none known
    bool autosaveon = false;
    double lastsave = 0;             // seconds() of the last auto-save, or of the run's start before the first
    double saveinterval = 0;         // s
    // This run's share of the stepping, counted from its start (or its restore): the
    // mode-2 timing divides this run's time by this run's work.
    double runsimtime = 0;           // s spent stepping
    double runwork = 0;              // particle-timesteps, in millions ("Mpts")
    double runsteps = 0;             // time steps
    const char* fatelog = nullptr;   // appended to when set
    const char* distancelog = nullptr;
};

// ---- settings ----
// Sets the defaults, resets the camera for the window and the stereo hooks.
void resetdisplay(int w, int h);
// The 186-byte file image and back; decode refuses (false, nothing changed, *why
// says what was wrong when why is given) a short block or one whose camera holds
// non-finite numbers, zero axes or turn rates beyond CAMERA_MAXRATE.
void displaysettings_encode(uint8_t out[DISPLAY_FILE_BYTES]);
bool displaysettings_decode(const uint8_t* in, size_t size, const char** why = nullptr);
// Reads the file if it exists (a missing, short or damaged file leaves the
// settings; a damaged one is named in a message with what was wrong); afterwards
// the camera's window fields follow the window. True when read.
bool loaddisplaysettings(const char* path);
// Replaces the file atomically; false on failure.
bool savedisplaysettings(const char* path);
// After the file is read: a switch of this run ("-g", "-r", "-view") turned the auto
// frame-rate (frameoff) or the auto view (viewoff) off, and it stays off for this run
// whatever the file held; saving keeps the file's own value unless a key changed it.
void displaysettings_holdswitches(bool frameoff, bool viewoff);

// ---- a run ----
// Called when a run starts: clears the prompt, centres the mouse.
void startdisplay(const Simulation* sim, bool restored);
// Draws one frame (without swapping).
void drawsimulation(DisplayRun* run);
// Polls the window and applies the key table; 1 when the poll reports a quit. With
// redrawonkey, a key from code 2 upward going down draws and swaps one more frame.
int handlekeys(DisplayRun* run, bool redrawonkey);
// The help screen until Space, Escape or Q is held or the window quits.
void showhelp();
// One frame of the help screen, t seconds after it opened (without swapping): in
// the largest font and the fewest columns that fit the window.
void drawhelpscreen(double t);
// "New version %s available from website!  (You are using version %s)\n\n%s", drawn
// with the next frame of drawsimulation at the left edge below the panel.
void drawversionnotice(const char* announced, const char* current, const char* text);

// ---- texts and rules (also used by the tests) ----
extern const char* const helptext;
std::string autosavetext(double secondsleft);
std::string filesizetext(int64_t bytes);
int stepsfaster(int steps); // F
int stepsslower(int steps); // G
double nextgridspacing(double spacing); // Shift+F5
// Species colour of a particle of that species and state.
int speciescolour(int species, int state);
// Colour of particle i of n in a colour mode; elo, ehi: the energy scale (J).
int particlecolour(const Particle& p, int mode, size_t i, size_t n, double elo, double ehi);
// Lost for the fate totals: any end state other than finished, re-impact and decay.
bool particlelost(const Particle& p);
// The energy window (J) from "MinEnergy"/"MaxEnergy" of the cells up to "Finish",
// or of a "Chicane" cell; false when the machine names none.
bool energywindow(const Cell* machine, double* lo, double* hi);
// The cell (searched depth first) whose name begins with text, case ignored; null when none.
const Cell* findcellprefix(const Cell* machine, const char* text);

// ---- component parameter graphs (paramgraphs.cpp) ----
struct TextLayout;
// A graph of one numeric attribute of the machine's elements along the beamline.
struct ParamGraph {
    std::string name;            // the attribute
    std::vector<double> from, to; // each element's span: arc position (m), or its order
    std::vector<double> value;   // the attribute's value in that element
    double lo = 0, hi = 0;       // value range
};
// Graph k (numpad k) for k = 0.. of the attributes most elements carry, in order of
// first appearance; placement attributes are left out. byorder: spans are element
// numbers instead of arc positions.
std::vector<ParamGraph> paramgraphs(const Cell* machine, bool byorder);
// Draws the graphs of mode 1 (one strip per shown graph against arc position), 2
// (the shown graphs over each other, each on its own range) or 3 (strips against
// element order) in the rectangle, with the bunch's position marked; shown has bit
// k set for graph k. Texts go through the layout.
void drawparamgraphs(const Simulation* sim, int mode, uint32_t shown, int left, int top, int right, int bottom,
                     TextLayout* layout);

// ---- component drawing (drawcomponents.cpp) ----
// Draws every component of the machine at time t, filtered by the view flags,
// inside one line batch.
void drawmachine(const Cell* machine, double t, uint32_t viewflags);
// Draw function of a component-type name; null for types that draw nothing.
typedef void (*ComponentDrawFn)(const Cell* cell, double t, uint32_t viewflags);
ComponentDrawFn componentdrawer(const char* typename_);
