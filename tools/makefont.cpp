// makefont: renders a TrueType font with FreeType into the client's glyph-file
// format: records of width, height and width*height palette indices (rows top to
// bottom, 255 transparent) for the character bytes 0-255 (Windows-1252), then the
// Greek glyphs at 256-303 and their variants at 304-308.
//
//   makefont FONT.ttf PIXELSIZE OUT.dat
//
// Every record is one text cell high with the glyph on a common baseline; the
// width is the advance less the gap that the text drawing adds between glyphs.
#include "display/window.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 = unassigned.
const unsigned cp1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Glyph code -> Unicode code point (0 = no glyph).
unsigned codepoint(int code, std::vector<unsigned>* fallback)
{
    fallback->clear();
    if (code < 32 || code == 127)
        return 0;
    if (code < 128 || code >= 160)
        return (unsigned)code;
    if (code < 256)
        return cp1252[code - 128];
    static const unsigned lower[24] = {0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x3B6, 0x3B7, 0x3B8,
                                       0x3B9, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BE, 0x3BF, 0x3C0,
                                       0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9};
    if (code < 280)
        return lower[code - 256];
    if (code < 304)
        return lower[code - 280] - 0x20; // capitals sit 0x20 below (final sigma's slot is empty)
    // vardelta, varzeta, vartheta, varphi, varomega, each falling back on the plain letter.
    static const unsigned variant[5][2] = {{0x1E9F, 0x3B4}, {0x3DB, 0x3B6}, {0x3D1, 0x3B8},
                                           {0x3D5, 0x3C6}, {0x3D6, 0x3C9}};
    if (code < 309) {
        fallback->push_back(variant[code - 304][1]);
        return variant[code - 304][0];
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: makefont FONT.ttf PIXELSIZE OUT.dat\n");
        return 2;
    }
    int size = atoi(argv[2]);
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        fprintf(stderr, "makefont: cannot read the font %s\n", argv[1]);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size);
    int ascent = (int)((face->size->metrics.ascender + 63) >> 6);
    int descent = (int)((-face->size->metrics.descender + 63) >> 6);
    int cellh = ascent + descent;
    if (cellh > 255)
        cellh = 255;

    // Palette index with the nearest coverage alpha, for each coverage 0..255.
    float r[256], g[256], b[256];
    buildpalette(r, g, b);
    unsigned char index[256];
    for (int c = 0; c < 256; c++) {
        int best = 255, bestd = c; // 255 is transparent: alpha 0
        for (int i = 0; i < 255; i++) {
            int a = (int)(85.1f * (r[i] + g[i] + b[i]));
            if (abs(a - c) < bestd)
                bestd = abs(a - c), best = i;
        }
        index[c] = (unsigned char)best;
    }

    // The gap the drawing adds after each glyph is 0.13 of the width of 'C' plus 1.
    FT_Load_Char(face, 'C', FT_LOAD_DEFAULT);
    int advc = (int)((face->glyph->advance.x + 32) >> 6);
    int gap = (int)floor(0.13 * advc + 0.5);

    std::string out;
    std::vector<unsigned> fallback;
    for (int code = 0; code < 309; code++) {
        unsigned cp = codepoint(code, &fallback);
        FT_UInt gi = cp ? FT_Get_Char_Index(face, cp) : 0;
        for (size_t f = 0; !gi && f < fallback.size(); f++)
            gi = FT_Get_Char_Index(face, fallback[f]);
        if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_RENDER)) {
            out += (char)0;
            out += (char)cellh;
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        int advance = (int)((slot->advance.x + 32) >> 6);
        int w = advance - gap;
        if ((int)bm.width > w)
            w = (int)bm.width;
        w = w < 1 ? 1 : (w > 255 ? 255 : w);
        // The left bearing, as far as the ink still fits the cell width.
        int left = slot->bitmap_left > 0 ? slot->bitmap_left : 0;
        if (left + (int)bm.width > w)
            left = w - (int)bm.width > 0 ? w - (int)bm.width : 0;
        std::vector<unsigned char> pixels((size_t)w * cellh, 255);
        for (int y = 0; y < (int)bm.rows; y++) {
            int row = ascent - slot->bitmap_top + y;
            if (row < 0 || row >= cellh)
                continue;
            for (int x = 0; x < (int)bm.width && left + x < w; x++) {
                unsigned char cover = bm.buffer[y * bm.pitch + x];
                if (cover)
                    pixels[(size_t)row * w + left + x] = index[cover];
            }
        }
        out += (char)w;
        out += (char)cellh;
        out.append((const char*)pixels.data(), pixels.size());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    FILE* f = fopen(argv[3], "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f)) {
        fprintf(stderr, "makefont: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
