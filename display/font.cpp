// Fonts: glyph-file loading and atlas packing, the placeholder font, font
// specifications and instance matching, and text drawing and measuring.
//
// Sections: font list | loading | specifications | instances | drawing and measuring.
#include "display/font.h"

#include "core/numbers.h"
#include "core/strings.h"
#include "display/window.h"
#include "platform/files.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Builds texture atlases from glyph files, keeps the list of fonts and derived instances, and lays
// out, draws and measures text with the current one. A spec text is parsed into a FontParams
// block, fontinstance looks for a listed font close to that block or derives a record sharing the
// atlas, and setcurrent publishes the result together with lineh and charw. Drawing and measuring
// read those globals, so a font has to be current before either gives a useful result. Where
// windowgl() reports no window the GL calls are skipped, and loading and layout still work.
Font* currentfont = nullptr;
FontParams currentparams;
int lineh = 0;
int charw = 0;

namespace {

// ---- font list ----
std::vector<Font*> fonts;                      // listed fonts, creation order
std::vector<std::unique_ptr<Font>> allfonts;   // every record ever made (owner)

// The raw pointer stays valid while allfonts grows, because the vector moves its unique_ptrs and
// not the fonts they own.
Font* newfont()
{
    allfonts.push_back(std::make_unique<Font>());
    return allfonts.back().get();
}

// Keeps the four globals in step, so a change of font has to pass through here. A null font is
// allowed and clears the selection.
void setcurrent(Font* f)
{
    currentfont = f;
    currentparams = f ? f->params : FontParams();
    if (f && f->params.base) {
        // The cast truncates: a cellh of 17 at heightscale 0.6 is 10.2 and gives a lineh of 10.
        lineh = (int)(f->params.base->cellh * f->params.heightscale);
        charw = (int)(f->params.base->cw * f->params.widthscale);
    } else {
        lineh = charw = 0;
    }
}

// The first font listed becomes current; later ones leave the selection alone.
void appendfont(Font* f)
{
    fonts.push_back(f);
    if (!currentfont)
        setcurrent(f);
}

// Unlists every instance with the name; an atlas no listed instance uses is released.
void removenamed(const char* name)
{
    bool wascurrent = false;
    // The index advances only past fonts that stay, since an erase moves the next font into
    // position i.
    for (size_t i = 0; i < fonts.size();) {
        if (!strsamei(fonts[i]->name.c_str(), name)) {
            i++;
            continue;
        }
        Font* gone = fonts[i];
        fonts.erase(fonts.begin() + (long)i);
        wascurrent |= gone == currentfont;
        // The font is already off the list here, so when several instances of this name share one
        // atlas, the last of them to go releases it.
        bool shared = false;
        for (Font* f : fonts)
            shared |= f->texture == gone->texture;
        if (!shared && gone->texture && windowgl())
            glDeleteTextures(1, &gone->texture);
    }
    // The replacement is picked after the loop, so it comes from the fonts that remain. An empty
    // list clears the selection.
    if (wascurrent)
        setcurrent(fonts.empty() ? nullptr : fonts[(size_t)rnd((int)fonts.size())]);
}

// A font of invisible glyphs under the name: 1x1 atlas, every glyph at 0 with width 1.
Font* placeholder(const char* name)
{
    // Older fonts of this name are unlisted first, so a lookup by name reaches the placeholder.
    removenamed(name);
    Font* f = newfont();
    for (int i = 0; i < FONT_GLYPHS; i++)
        f->glyphw[i] = 1;
    // glyphx and glyphy keep their default 0, so all glyphs map to the single texel.
    f->atlasw = f->atlash = 1;
    f->widest = 1;
    f->cellh = 16;
    f->cw = 2;
    f->name = name ? name : "";
    if (windowgl()) {
        // Alpha 0 makes the texel vanish under the blending that drawtext sets up.
        unsigned char texel[4] = {255, 255, 255, 0};
        glGenTextures(1, &f->texture);
        glBindTexture(GL_TEXTURE_2D, f->texture);
        // A single level is a complete mipmap chain for a 1x1 texture, so the mipmap filter chosen
        // in drawtext works with it too.
        glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    f->params = FontParams();
    // A font with its own glyph tables is its own base; instances derived from it copy this
    // pointer and read their metrics through it.
    f->params.base = f;
    f->params.source = FONT_SOURCE_FILE;
    appendfont(f);
    return f;
}

// Coverage alpha of each palette index (255 is transparent).
void paletteal(unsigned char alpha[256])
{
    // The brightness of a palette entry becomes its opacity: channels of 1, 1, 1 give 85.1 * 3 =
    // 255.3, cut to 255, which still fits a byte.
    float r[256], g[256], b[256];
    buildpalette(r, g, b);
    for (int i = 0; i < 256; i++)
        alpha[i] = (unsigned char)(int)(85.1f * (r[i] + g[i] + b[i]));
    alpha[255] = 0;
}

// Brightens the alpha of the digits and extra glyphs at every mip level below the
// top, so that small numbers and symbols stay readable.
void sharpensmalllevels(Font* f)
{
    // The power 0.4 lifts faint values most and keeps the ends: 0 stays 0, 32 becomes 111 and 255
    // stays 255.
    unsigned char gamma[256];
    for (int k = 0; k < 256; k++)
        gamma[k] = (unsigned char)(int)(255.9 * pow(k / 255.9, 0.4));
    std::vector<unsigned char> level;
    // Works on the texture bound at the time of the call, so the caller binds the atlas and builds
    // its mipmaps first. Level 0 is left as it was.
    for (int L = 1;; L++) {
        int lw = f->atlasw >> L, lhh = f->atlash >> L;
        if (lw < 1 && lhh < 1)
            break;
        // In an atlas that isn't square the shorter side reaches 1 first and stays there: 64x16 at
        // level 5 is 2x1, as 16 >> 5 is 0.
        lw = lw < 1 ? 1 : lw;
        lhh = lhh < 1 ? 1 : lhh;
        level.assign((size_t)lw * lhh * 4, 0);
        glGetTexImage(GL_TEXTURE_2D, L, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
        for (int g = 0; g < FONT_GLYPHS; g++) {
            if (!((g >= 48 && g <= 57) || (g >= 256 && g <= 383)) || !f->glyphw[g])
                continue;
            // A glyph narrower than 2^L shrinks to width 0, for example 5 >> 3, and the loops
            // below then leave it alone.
            int x0 = (int)(f->glyphx[g] >> L), x1 = x0 + (int)(f->glyphw[g] >> L);
            int y0 = (int)(f->glyphy[g] >> L), y1 = (int)((f->glyphy[g] + f->cellh) >> L);
            // The clamp keeps the loops inside the level buffer.
            x1 = x1 > lw ? lw : x1;
            y1 = y1 > lhh ? lhh : y1;
            // The small start value avoids a division by zero for a cell that is wholly 0.
            double m = 0.001;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (int c = 0; c < 4; c++)
                        m = fmax(m, level[((size_t)y * lw + x) * 4 + c]);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (int c = 0; c < 4; c++) {
                        unsigned char& b = level[((size_t)y * lw + x) * 4 + c];
                        // Values are stretched so that the brightest one in the cell reaches 255
                        // before the gamma table is applied: with m = 100, a value of 50 looks up
                        // entry 127.
                        int k = (int)(255.4 * b / m);
                        b = gamma[k > 255 ? 255 : k];
                    }
        }
        glTexSubImage2D(GL_TEXTURE_2D, L, 0, 0, lw, lhh, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
        if (lw == 1 && lhh == 1)
            break;
    }
}

} // namespace

// ---- loading ----
Font* loadfontdata(const unsigned char* data, size_t size, const char* name)
{
    // First pass: the records that are wholly present, and the tallest glyph.
    size_t offset[FONT_GLYPHS];
    int w[FONT_GLYPHS], h[FONT_GLYPHS];
    // maxh starts at 1, so data without any record still gives a usable cell height.
    int records = 0, maxh = 1;
    size_t pos = 0;
    while (records < FONT_GLYPHS && pos + 2 <= size) {
        // A record is a width byte, a height byte and then one palette index per pixel, row by
        // row: a 3x2 glyph takes 8 bytes.
        int gw = data[pos], gh = data[pos + 1];
        if (pos + 2 + (size_t)gw * gh > size)
            break; // pixels run past the end: the list ends here
        // Only records that passed the size check are stored, so the copy into the atlas can read
        // their pixels without checking again.
        w[records] = gw, h[records] = gh, offset[records] = pos + 2;
        maxh = gh > maxh ? gh : maxh;
        pos += 2 + (size_t)gw * gh;
        records++;
    }

    Font* f = newfont();
    f->name = name ? name : "";
    f->cellh = maxh;
    // Packing into rows of at most `limit` pixels.
    int pad = maxh / 4;
    // The cap holds even if GL accepts larger textures, and stands alone when there is no window
    // to ask.
    int limit = 2048;
    if (windowgl()) {
        GLint maxtex = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxtex);
        if (maxtex > 0 && maxtex < limit)
            limit = maxtex;
    }
    unsigned x = 0, y = 0, maxx = 1;
    for (int i = 0; i < FONT_GLYPHS; i++) {
        // Glyphs beyond the last record get width 0, which means no glyph; drawing one then adds
        // nothing to the text box.
        if (i >= records) {
            f->glyphw[i] = 0;
            continue;
        }
        f->glyphx[i] = x, f->glyphy[i] = y, f->glyphw[i] = (unsigned)w[i];
        x += (unsigned)(w[i] + pad);
        // The glyph was placed at the end of the row and moves to a new one if it and its gap
        // don't fit. With limit 2048, pad 4 and x at 2030, a width of 20 would end at 2054, so it
        // goes to column 0 and the next glyph starts at 24.
        if (x > (unsigned)limit) {
            f->glyphx[i] = 0;
            y += (unsigned)(maxh + pad);
            f->glyphy[i] = y;
            x = (unsigned)(w[i] + pad);
        }
        // The gap after the glyph is left out, so padding alone doesn't push the atlas to the next
        // power of two.
        if (f->glyphx[i] + (unsigned)w[i] > maxx)
            maxx = f->glyphx[i] + (unsigned)w[i];
    }
    f->atlasw = (int)nextpow2(maxx);
    // The last row gets the full cell height, because drawtext samples cellh rows for a glyph
    // however short it is.
    f->atlash = (int)nextpow2(y + (unsigned)maxh);

    // The atlas: white everywhere a glyph is, alpha from the palette index.
    unsigned char alpha[256];
    paletteal(alpha);
    std::vector<unsigned char> image((size_t)f->atlasw * f->atlash * 4, 0);
    for (int i = 0; i < records; i++)
        for (int r = 0; r < h[i]; r++)
            for (int c = 0; c < w[i]; c++) {
                unsigned char index = data[offset[i] + (size_t)r * w[i] + c];
                // Byte offset of the texel: rows of atlasw pixels with four bytes per pixel.
                size_t at = (((size_t)f->glyphy[i] + r) * f->atlasw + f->glyphx[i] + c) * 4;
                image[at] = image[at + 1] = image[at + 2] = 255;
                image[at + 3] = alpha[index];
            }
    if (windowgl()) {
        glGenTextures(1, &f->texture);
        glBindTexture(GL_TEXTURE_2D, f->texture);
        // The image rows lie in memory without gaps. The pack setting does the same for the
        // glGetTexImage in sharpensmalllevels.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gluBuild2DMipmaps(GL_TEXTURE_2D, 4, f->atlasw, f->atlash, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Has to follow the mipmap build, whose levels it reads back and rewrites, while the atlas
        // is still bound.
        sharpensmalllevels(f);
        GLint aw = 0, ah = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &aw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &ah);
        if (aw > 0 && ah > 0)
            f->atlasw = aw, f->atlash = ah;
    }
    int widest = 0;
    for (int i = 0; i < FONT_GLYPHS; i++)
        widest = (int)f->glyphw[i] > widest ? (int)f->glyphw[i] : widest;
    f->widest = widest;
    // With fewer than 68 records there is no glyph 67, and cw becomes 1.
    f->cw = (int)f->glyphw[67] + 1;
    f->params = FontParams();
    f->params.base = f;
    f->params.source = FONT_SOURCE_FILE;
    // Listed last, because the first font becomes current at once and setcurrent reads base, cellh
    // and cw.
    appendfont(f);
    return f;
}

// Even a failed read leaves a font listed under the name, so later specs that use the name still
// resolve; the text just stays invisible.
int loadfont(const char* path, const char* name)
{
    std::string data;
    if (!path || !platform_readwhole(path, data)) {
        placeholder(name);
        return 0;
    }
    loadfontdata((const unsigned char*)data.data(), data.size(), name);
    // The 1 tells that the file was read, not that it held glyphs: an empty file gives a font
    // whose glyphs all have width 0.
    return 1;
}

int fontcount() { return (int)fonts.size(); }
Font* fontat(int i) { return i >= 0 && i < (int)fonts.size() ? fonts[(size_t)i] : nullptr; }

void clearfonts()
{
    // A texture is released once: of the fonts sharing it, the one at the lowest address finds no
    // partner below it and does the delete.
    for (Font* f : fonts) {
        bool shared = false;
        for (Font* g : fonts)
            shared |= g != f && g->texture == f->texture && g < f;
        if (!shared && f->texture && windowgl())
            glDeleteTextures(1, &f->texture);
    }
    fonts.clear();
    setcurrent(nullptr);
}

// ---- specifications ----
namespace {

// Reads a field's value: a leading decimal number and its suffix.
struct Value {
    // Stays false when the field has no '=', no number after it, or an infinite or NaN value.
    bool present = false;
    double v = 0;
    bool px = false, percent = false, degrees = false;
};

// A percentage is divided here, so "scale=60%" and "scale=0.6" both give v = 0.6, while
// "scale=20px" gives 20 with px set and leaves the conversion to the caller.
Value readvalue(const std::string& field)
{
    Value r;
    size_t eq = field.find('=');
    if (eq == std::string::npos)
        return r;
    const char* s = field.c_str() + eq + 1;
    char* end = nullptr;
    r.v = strtod(s, &end);
    // strtod leaves end at s when it finds no number.
    if (end == s || !std::isfinite(r.v))
        return r;
    r.present = true;
    if (!strncmp(end, "px", 2) || !strncmp(end, "PX", 2))
        r.px = true;
    else if (*end == '%')
        r.percent = true, r.v /= 100;
    else if ((unsigned char)end[0] == 0xB0 || ((unsigned char)end[0] == 0xC2 && (unsigned char)end[1] == 0xB0))
        r.degrees = true; // the degree sign in 8-bit or UTF-8 spelling
    return r;
}

} // namespace

// Keys are applied from left to right on top of the starting block, so order matters:
// "bold:normal" drops the bold again, "normal:bold" keeps it.
FontParams parsefontspec(const char* spec)
{
    char** fields = explode(":", spec ? spec : "");
    int n = explodesegs(fields);
    FontParams p;
    Font* named = nullptr;
    for (Font* f : fonts)
        if (strsamei(f->name.c_str(), fields[0])) {
            named = f;
            break;
        }
    // A listed name brings its whole block, scales included. Otherwise only the base is taken over
    // from the current font and the scales start at 1, so ":scale=2" doesn't build on the current
    // scale.
    if (named)
        p = named->params;
    else if (currentfont)
        p.base = currentfont->params.base;
    else if (!fonts.empty())
        p.base = fonts[(size_t)rnd((int)fonts.size())]->params.base;
    else
        p = placeholder(fields[0])->params;
    Font* b = p.base;
    // These are divisors for the pixel values below, so 0 is replaced by 1; widest is 0 in a font
    // without glyphs.
    double cellh = b && b->cellh > 0 ? b->cellh : 1, widest = b && b->widest > 0 ? b->widest : 1;

    for (int i = 1; i < n; i++) {
        std::string field = fields[i];
        std::string key = field.substr(0, field.find('='));
        Value v = readvalue(field);
        auto is = [&](const char* k) { return strsamei(key.c_str(), k); };
        if (is("normal")) {
            // The base has to survive the reset, or the block would no longer belong to a font.
            Font* keep = p.base;
            p = FontParams();
            p.base = keep;
        } else if (is("big")) {
            p.widthscale *= 1.5f, p.heightscale *= 1.5f;
        } else if (is("small")) {
            p.widthscale /= 1.5f, p.heightscale /= 1.5f;
        } else if (is("demibold")) {
            p.boldness += 0.03f;
        } else if (is("bold")) {
            p.boldness += 0.05f, p.widthscale *= 1.1f;
        } else if (is("black")) {
            p.boldness += 0.08f, p.widthscale *= 1.2f;
        } else if (is("italic")) {
            p.skew += 0.4f;
        } else if (!v.present) {
            continue; // the remaining keys need a value
        } else if (is("scale") || is("size")) {
            // Pixels set the scale outright, other values multiply it: with a cellh of 16,
            // "scale=24px" gives 1.5 whatever came before, and "scale=2" doubles the scale reached
            // so far.
            if (v.px)
                p.widthscale = p.heightscale = (float)(v.v / cellh);
            else
                p.widthscale *= (float)v.v, p.heightscale *= (float)v.v;
        } else if (is("width")) {
            p.widthscale = v.px ? (float)(v.v / cellh) : p.widthscale * (float)v.v;
        } else if (is("height")) {
            p.heightscale = v.px ? (float)(v.v / cellh) : p.heightscale * (float)v.v;
        } else if (is("boldness")) {
            // A pixel value is turned into a fraction of the widest glyph: 2px with widest 20 adds
            // 0.1.
            p.boldness += (float)(v.px ? v.v / widest : v.v);
        } else if (is("skew") || is("angle")) {
            // An angle in degrees replaces the skew with its tangent, so 45 degrees gives about 1,
            // while pixels and plain numbers add to it.
            if (v.px)
                p.skew += (float)(v.v / cellh);
            else if (v.degrees)
                p.skew = (float)tan(v.v * M_PI / 180);
            else
                p.skew += (float)v.v;
        }
    }
    explodefree(fields);
    return p;
}

// ---- instances ----
namespace {

// One unit of cost is a 5% change of scale or half a pixel, whichever is cheaper. For 1.05 against
// 1 on 40 pixels the ratio costs 1 and the 2 pixels cost 4, so the result is 1.
double sizecost(double req, double inst, double pixels)
{
    // The logarithm needs positive scales, so other values are judged by pixels alone.
    if (req <= 0 || inst <= 0)
        return fabs(pixels * req - pixels * inst) / 0.5;
    return fmin(fabs(log(req / inst)) / log(1.05), fabs(pixels * req - pixels * inst) / 0.5);
}

// An equal block scores 1 and each difference lowers that. Since fontinstance takes scores above
// 0, the costs must sum to less than 1: a boldness off by 0.01 costs 0.5 and passes, one off by
// 0.03 costs 1.5 and doesn't.
double matchscore(const Font* f, const FontParams& p)
{
    if (f->params.base != p.base || !p.base)
        return -1000;
    const FontParams& q = f->params;
    double W = sizecost(p.widthscale, q.widthscale, p.base->widest);
    double H = sizecost(p.heightscale, q.heightscale, p.base->cellh);
    double B = fabs(p.boldness - q.boldness) / 0.02;
    double K = fabs(p.skew - q.skew) / 0.05;
    return 1 - (0.5 * (W + H) + B + K);
}

} // namespace

// May add to the font list, so a caller stepping through many slightly different sizes creates an
// instance whenever none is close enough.
Font* fontinstance(const FontParams& p)
{
    Font* best = nullptr;
    double bestscore = 0;
    Font* source = nullptr;
    double sourcescore = -1e300;
    // Runs from newest to oldest with a strict comparison, so of two equal scores the later font
    // wins, such as a copy made by copyfont.
    for (size_t i = fonts.size(); i-- > 0;) {
        Font* f = fonts[i];
        double s = matchscore(f, p);
        if (s > bestscore)
            bestscore = s, best = f;
        if (f->params.source == FONT_SOURCE_FILE && s > sourcescore)
            sourcescore = s, source = f;
    }
    if (best)
        return best;
    Font* from = source ? source->params.base : p.base;
    // With nothing to derive from, the current font is returned, which can be null.
    if (!from)
        return currentfont;
    Font* f = newfont();
    *f = *from;
    f->name = from->name;
    char part[64];
    // The name collects the parameters that differ from their defaults, for example
    // "normal:width=0.5:height=0.5". It reads as a spec, so selectfont can recognise it as the
    // current font.
    if (p.widthscale != 1)
        snprintf(part, sizeof part, ":width=%g", (double)p.widthscale), f->name += part;
    if (p.heightscale != 1)
        snprintf(part, sizeof part, ":height=%g", (double)p.heightscale), f->name += part;
    if (p.boldness != 0)
        snprintf(part, sizeof part, ":boldness=%g", (double)p.boldness), f->name += part;
    if (p.skew != 0)
        snprintf(part, sizeof part, ":skew=%g", (double)p.skew), f->name += part;
    f->params = p;
    // Marks the record as derived, so the search above doesn't take it as a source for others.
    f->params.source = 0;
    appendfont(f);
    return f;
}

void usefontparams(const FontParams& p)
{
    // currentparams is the block of the font found, not the one asked for, so a request met within
    // tolerance goes through the search again.
    if (currentfont && p == currentparams)
        return;
    Font* f = fontinstance(p);
    if (f)
        setcurrent(f);
}

void selectfont(const char* spec)
{
    if (currentfont && spec && strsamei(currentfont->name.c_str(), spec))
        return;
    usefontparams(parsefontspec(spec));
}

// Leaves an existing selection as it is, though it can add a derived instance to the list.
Font* fontbyspec(const char* spec)
{
    return fontinstance(parsefontspec(spec));
}

void copyfont(const char* spec, const char* newname)
{
    Font* from = fontbyspec(spec);
    if (!from)
        return;
    Font* f = newfont();
    *f = *from;
    // The copy keeps the texture and the block, so its base is still that of the original, and the
    // new name reaches the same glyphs.
    f->name = newname ? newname : "";
    appendfont(f);
}

// ---- drawing and measuring ----
namespace {

// Advance of one glyph as textwidth counts it (the two roundings taken separately).
int measured(const FontParams& p, int g)
{
    // A glyph 17 wide at widthscale 0.6 with charw 10 gives 10 for the glyph and 1 for the
    // spacing, 11 in all.
    return (int)floor(p.base->glyphw[g] * p.widthscale * (1 + p.boldness) + 0.5) + (int)floor(charw * 0.13 + 0.5);
}

// Pen offset after a tab at offset w from the start of the line.
double tabbed(double w)
{
    double stop = textabstop();
    // A pen standing on a stop moves to the next one: with stops of 64, offsets 0 and 63 give 64,
    // and 64 gives 128.
    return (floor(w / stop) + 1) * stop;
}

// Measures the first line only, as it ends at a newline. limit counts bytes, escapes included, and
// a negative limit means none.
int widthof(const char* text, int limit)
{
    if (!currentfont || !currentparams.base)
        return 10;
    if (!text)
        return 0;
    // Unsigned, so bytes above 127 index glyphs 128 to 255 and not negative positions.
    const unsigned char* s = (const unsigned char*)text;
    int w = 0;
    for (int i = 0; s[i] && s[i] != '\n' && (limit < 0 || i < limit); i++) {
        if (s[i] >= 1 && s[i] <= 7) {
            // The value of the byte is the length of its payload: byte 2 skips two more, byte 5
            // skips five. Escapes add no width.
            i += s[i]; // an escape's payload, which may hold zero bytes
            continue;
        }
        w = s[i] == '\t' ? (int)tabbed(w) : w + measured(currentparams, s[i]);
    }
    return w;
}

std::vector<TextBox>* boxsink = nullptr; // where drawtext reports its boxes, or none

} // namespace

int textwidth(const char* text)
{
    return widthof(text, -1);
}

int textwidthn(const char* text, int n)
{
    // A count outside the text falls back to measuring without a limit.
    if (!text || n < 0 || n >= (int)strlen(text))
        return widthof(text, -1);
    return widthof(text, n);
}

int textabstop()
{
    // At least 8 even without a font, so tabbed doesn't divide by zero.
    return 8 * (charw > 0 ? charw : 1);
}

// The vector is borrowed, so it must outlive the recording; pass null before it goes away.
void recordtextboxes(std::vector<TextBox>* sink)
{
    boxsink = sink;
}

bool TextBox_overlaps(const TextBox& a, const TextBox& b)
{
    // The comparisons are strict, so boxes that merely touch don't overlap: x 0 with w 10 and x 10
    // share no pixel. An empty box overlaps nothing.
    return a.w > 0 && b.w > 0 && a.h > 0 && b.h > 0 && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h &&
           b.y < a.y + a.h;
}

// Walks the bytes once, moving a pen that the glyph lambda advances after each quad. The same walk
// runs without a window, so the recorded boxes come from one layout code.
void drawtext(int x, int y, int wrap, const char* text, int colour)
{
    if (!text)
        text = "NULL?";
    if (!*text || !currentfont || !currentparams.base)
        return;
    // Without a GL window the text is only laid out (its box still counts).
    const bool gl = windowgl();
    const Font* f = currentfont;
    const Font* b = currentparams.base;
    double right = x, bottom = y; // the box's far corner so far
    if (gl) {
    // Saves the caller's state, including the matrix mode; the matrices themselves aren't covered
    // and are pushed one by one.
    glPushAttrib(GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps units to window pixels with y growing downwards.
    glOrtho(0, screenw, screenh, 0, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glColor3ub((GLubyte)(colour >> 16), (GLubyte)(colour >> 8), (GLubyte)colour);
    }

    // Size escapes are relative to this block, not to the size in force.
    const FontParams saved = currentparams;
    FontParams p = saved;
    double aw = b->atlasw, ah = b->atlash;
    double penx = x, peny = y;
    int shift = 0;
    auto glyph = [&](int g) {
        // FONT_GLYPHS is a power of two, so the mask keeps two-byte glyph numbers inside the
        // tables: 600 becomes 88.
        g &= FONT_GLYPHS - 1;
        double w = b->glyphw[g] * p.widthscale, h = b->cellh * p.heightscale;
        if (gl) {
            double u0 = b->glyphx[g] / aw, v0 = b->glyphy[g] / ah;
            double u1 = (b->glyphx[g] + b->glyphw[g]) / aw, v1 = (b->glyphy[g] + b->cellh) / ah;
            glTexCoord2d(u0, v0), glVertex2d(penx, peny);
            glTexCoord2d(u1, v0), glVertex2d(penx + w, peny);
            glTexCoord2d(u1, v1), glVertex2d(penx + w, peny + h);
            glTexCoord2d(u0, v1), glVertex2d(penx, peny + h);
        }
        if (w > 0) {
            right = fmax(right, penx + w);
            bottom = fmax(bottom, peny + h);
        }
        // Boldness and spacing widen the step to the next glyph, not the quad itself.
        penx += floor(b->glyphw[g] * p.widthscale * (1 + p.boldness) + 0.5 + charw * 0.13);
    };
    const unsigned char* s = (const unsigned char*)text;
    if (gl)
        glBegin(GL_QUADS);
    for (size_t i = 0; s[i]; i++) {
        unsigned char c = s[i];
        if (c == '\n') {
            penx = x;
            peny += (int)(b->cellh * p.heightscale + 1);
        } else if (c == '\t') {
            // Tab stops every eight character widths from the text's left edge.
            penx = x + tabbed(penx - x);
        } else if (c == 2) {
            // High byte first: payload 1, 5 draws glyph 261.
            glyph(s[i + 1] * 256 + s[i + 2]);
            i += 2;
        } else if (c == 5) {
            const unsigned char* e = s + i + 1; // subcode and payload, zero bytes allowed
            i += 5;
            if (e[0] == 1) {
                float fx;
                // Copied bytewise, because the payload may lie at an address unsuitable for a
                // float.
                memcpy(&fx, e + 1, 4);
                // An absolute window position, not an offset from x.
                penx = fx;
            } else if (e[0] == 2) {
                int size = e[1] | (e[2] << 8);
                // The cast restores the sign: bytes 0x80, 0xFF give -128.
                int off = (int16_t)(e[3] | (e[4] << 8));
                if (gl)
                    glEnd();
                p = saved;
                p.widthscale *= size / 256.0f;
                p.heightscale *= size / 256.0f;
                // Takes back the previous shift before applying the new one, so offsets don't add
                // up. Positive offsets raise the text: 128 with a cellh of 16 at scale 1 gives
                // (2048 + 128) / 256, cut to 8 pixels.
                peny += shift;
                shift = (int)((off * b->cellh * saved.heightscale + 128) / 256);
                peny -= shift;
                if (gl)
                    glBegin(GL_QUADS);
            }
        } else if (c == ' ' && wrap) {
            // At a space the next word is measured ahead; if it would pass wrap, the line break
            // takes the place of the space.
            size_t j = i + 1;
            while (s[j] && s[j] != ' ' && s[j] != '\t' && s[j] != '\n' && s[j] != '\r')
                j++;
            std::string word((const char*)s + i + 1, j - i - 1);
            if (penx + textwidth(word.c_str()) > wrap) {
                penx = x;
                peny += b->cellh + 1;
            } else {
                glyph(c);
            }
        } else {
            glyph(c);
        }
    }
    if (boxsink && right > x && bottom > y)
        boxsink->push_back(TextBox{x, y, (int)right - x, (int)bottom - y, text}); // whole pixels covered
    if (!gl)
        return;
    glEnd();
    // Each matrix is popped in its own mode before glPopAttrib brings back the caller's matrix
    // mode.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

void drawtextbox(int x, int y, const char* text, int colour, int background)
{
    // Covers one line: textwidth stops at a newline and the height is a single lineh.
    fillrect(x, y, textwidth(text), lineh, background);
    drawtext(x, y, 0, text, colour);
}
