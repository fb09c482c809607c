// Bitmap fonts: glyph files packed into one GL texture atlas per file, and
// lightweight instances (scaled, wider, bolder, slanted) sharing that atlas.
// Callers select fonts by a descriptor text such as "normal:scale=60%:width=80%",
// draw with drawtext and measure with textwidth.
//
// Invariant: every Font record lives until the process ends (removed instances are
// only unlisted), so FontParams::base pointers never dangle.
#pragma once
#include <string>
#include <vector>

enum { FONT_GLYPHS = 512, FONT_SOURCE_FILE = 512 };

struct Font;

// An instance's parameter block.
struct FontParams {
    Font* base = nullptr;      // font whose glyph tables, cellh, widest and cw are used
    float widthscale = 1;
    float heightscale = 1;
    float skew = 0;            // horizontal slant per unit height (no effect on drawing)
    float boldness = 0;        // extra advance, as a fraction of the glyph width
    int source = 0;            // FONT_SOURCE_FILE for a font built from a file, 0 derived
    bool operator==(const FontParams&) const = default;
};

struct Font {
    unsigned texture = 0;             // GL texture of the atlas, shared with derived instances
    unsigned glyphx[FONT_GLYPHS] = {}; // top-left corner of each glyph in the atlas (pixels)
    unsigned glyphy[FONT_GLYPHS] = {};
    unsigned glyphw[FONT_GLYPHS] = {}; // glyph width (pixels), 0 = no glyph
    int atlasw = 1, atlash = 1;       // atlas size (powers of two)
    int widest = 1;                   // largest glyphw
    int cellh = 1;                    // tallest glyph: the cell height of every glyph
    int cw = 1;                       // glyphw of 'C' plus 1: nominal character width
    std::string name;
    FontParams params;
};

// The current font, a copy of its parameters and the metrics derived from them.
extern Font* currentfont;
extern FontParams currentparams;
extern int lineh; // trunc(base cellh * heightscale): the line height for layout
extern int charw; // trunc(base cw * widthscale)

// Reads a glyph file and builds a font under the name; 1 if the file was read, 0 if
// not (a placeholder font is made instead). The first font loaded becomes current.
int loadfont(const char* path, const char* name);
// Builds a font from glyph-file bytes (what loadfont does after reading the file).
Font* loadfontdata(const unsigned char* data, size_t size, const char* name);
void selectfont(const char* spec);
void usefontparams(const FontParams& params);
Font* fontbyspec(const char* spec);
// Parses a spec into a parameter block (the name field and the keys).
FontParams parsefontspec(const char* spec);
// Finds the instance matching the block within tolerance, or makes one.
Font* fontinstance(const FontParams& params);
void copyfont(const char* spec, const char* newname);
// Every listed font and instance, in creation order.
int fontcount();
Font* fontat(int i);
// Unlists every font (tests); records stay allocated.
void clearfonts();

// Escapes: byte 2 with two bytes hi, lo draws glyph hi*256+lo; byte 5 with a
// subcode and a 4-byte payload moves the pen (subcode 1, a float x) or changes size
// and baseline (subcode 2, u16 size in 1/256, s16 offset in 1/256 line, little-endian).
// Their payload bytes may be zero, so a text must hold every escape whole.
//
// Draws text with its top-left at (x, y) in window pixels. Wrap: the pen x beyond
// which a word moves to the next line, 0 = no wrapping.
// A tab moves the pen to the next tab stop (every textabstop() pixels from x).
void drawtext(int x, int y, int wrap, const char* text, int colour);
int textabstop();
int textwidth(const char* text);
int textwidthn(const char* text, int n);
void drawtextbox(int x, int y, const char* text, int colour, int background);

// ---- text boxes (layout checks) ----
// The box a drawn text covers: its top-left, and the extent of its lit glyph
// cells (all lines); text is what was drawn.
struct TextBox {
    int x, y, w, h;
    std::string text;
};
// While a sink is set, every drawtext (with or without a GL window) appends its
// box; null stops the recording.
void recordtextboxes(std::vector<TextBox>* sink);
// Whether two boxes share any pixel.
bool TextBox_overlaps(const TextBox& a, const TextBox& b);
