// Font files, specifications, instance matching and text measuring (no display:
// fonts are built without uploading textures).
#include "display/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const std::string fontdir = ZELVAR_BINARY_DIR "/tools/";

// A glyph file of `records` glyphs, glyph i (i % 7 + 1) pixels wide and 10 high.
std::string syntheticfont(int records)
{
    std::string s;
    for (int i = 0; i < records; i++) {
        int w = i % 7 + 1;
        s += (char)w;
        s += (char)10;
        s += std::string((size_t)w * 10, (char)15);
    }
    return s;
}

class Fonts : public ::testing::Test {
protected:
    void TearDown() override { clearfonts(); }
    void loadboth()
    {
        ASSERT_EQ(loadfont((fontdir + "font.dat").c_str(), "normal"), 1);
        ASSERT_EQ(loadfont((fontdir + "fontsmall.dat").c_str(), "small"), 1);
    }
};

TEST_F(Fonts, BuiltFilesHoldLatinAndGreekGlyphs)
{
    loadboth();
    Font* normal = fontat(0);
    Font* small = fontat(1);
    EXPECT_EQ(currentfont, normal); // the first font loaded becomes current
    EXPECT_GT(normal->cellh, small->cellh);
    for (int code : {(int)'A', (int)'g', (int)'0', 0xE9 /* e acute */, 256 /* alpha */, 303 /* Omega */, 308})
        EXPECT_GT(normal->glyphw[code], 0u) << code;
    EXPECT_EQ(normal->glyphw[309], 0u);
    EXPECT_EQ(normal->cw, (int)normal->glyphw['C'] + 1);
    EXPECT_EQ(lineh, normal->cellh);
}

TEST_F(Fonts, SpecScaleAndWidthMakeOneNamedInstance)
{
    loadboth();
    Font* a = fontbyspec("normal:scale=60%:width=80%");
    EXPECT_NEAR(a->params.widthscale, 0.48, 1e-6);
    EXPECT_NEAR(a->params.heightscale, 0.6, 1e-6);
    EXPECT_EQ(a->params.base, fontat(0));
    EXPECT_EQ(a->params.source, 0);
    EXPECT_EQ(a->name, "normal:width=0.48:height=0.6");
    int count = fontcount();
    EXPECT_EQ(fontbyspec("normal:scale=60%:width=80%"), a);
    EXPECT_EQ(fontcount(), count);
    // A request within tolerance reuses the nearest instance.
    EXPECT_EQ(fontbyspec("normal:width=101%"), fontat(0));
}

TEST_F(Fonts, SpecKeys)
{
    loadboth();
    Font* normal = fontat(0);
    EXPECT_EQ(fontbyspec("small"), fontat(1));
    EXPECT_EQ(fontbyspec("SMALL"), fontat(1));
    struct Case {
        const char* spec;
        float width, height, skew, boldness;
    } cases[] = {
        {"normal:small", 1 / 1.5f, 1 / 1.5f, 0, 0},
        {"normal:big:normal", 1, 1, 0, 0},
        {"normal:skew=10\xc2\xb0", 1, 1, (float)tan(10 * M_PI / 180), 0},
        {"normal:skew=10\xb0", 1, 1, (float)tan(10 * M_PI / 180), 0},
        {"normal:italic:skew=10", 1, 1, 10.4f, 0},
        {"normal:bold", 1.1f, 1, 0, 0.05f},
        {"normal:black:demibold", 1.2f, 1, 0, 0.11f},
        {"normal:size=2:width", 2, 2, 0, 0}, // a key without its value is ignored
        {"normal:unknown=3:height=50%", 1, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        FontParams p = parsefontspec(c.spec);
        EXPECT_EQ(p.base, normal) << c.spec;
        EXPECT_NEAR(p.widthscale, c.width, 1e-5) << c.spec;
        EXPECT_NEAR(p.heightscale, c.height, 1e-5) << c.spec;
        EXPECT_NEAR(p.skew, c.skew, 1e-5) << c.spec;
        EXPECT_NEAR(p.boldness, c.boldness, 1e-5) << c.spec;
    }
    FontParams px = parsefontspec("normal:height=30px:boldness=2px");
    EXPECT_NEAR(px.heightscale, 30.0 / normal->cellh, 1e-6);
    EXPECT_NEAR(px.boldness, 2.0 / normal->widest, 1e-6);
    // An unknown name keeps the current font's base with default parameters.
    selectfont("small:big");
    FontParams other = parsefontspec("nosuchfont:width=2");
    EXPECT_EQ(other.base, fontat(1));
    EXPECT_NEAR(other.widthscale, 2, 1e-6);
}

TEST_F(Fonts, SelectRecomputesLineHeightAndCharWidth)
{
    loadboth();
    Font* small = fontat(1);
    selectfont("small");
    EXPECT_EQ(currentfont, small);
    EXPECT_EQ(lineh, small->cellh);
    selectfont("normal:height=200%:width=50%");
    EXPECT_EQ(lineh, (int)(fontat(0)->cellh * 2.0f));
    EXPECT_EQ(charw, (int)(fontat(0)->cw * 0.5f));
    copyfont("small", "profile");
    Font* profile = fontat(fontcount() - 1);
    EXPECT_EQ(profile->name, "profile");
    EXPECT_EQ(profile->texture, small->texture);
    EXPECT_EQ(profile->params.base, small);
}

TEST_F(Fonts, TextWidthStopsAtNewlineAndSkipsEscapes)
{
    std::string data = syntheticfont(128);
    loadfontdata((const unsigned char*)data.data(), data.size(), "synthetic");
    // 'C' (67) is 5 wide: cw 6, charw 6, so every glyph adds floor(0.78 + 0.5) = 1.
    EXPECT_EQ(charw, 6);
    // 'a' 7, 'b' 1, 'c' 2 pixels wide.
    EXPECT_EQ(textwidth("abc"), 7 + 1 + 1 + 1 + 2 + 1);
    EXPECT_EQ(textwidth("abc\ndef"), textwidth("abc"));
    EXPECT_EQ(textwidthn("abcdef", 3), textwidth("abc"));
    EXPECT_EQ(textwidthn("abc", -1), textwidth("abc"));
    EXPECT_EQ(textwidthn("abc", 99), textwidth("abc"));
    // A missing glyph (codes from 128 on) has width 0 and advances by the gap only.
    EXPECT_EQ(textwidth("\xC8"), 1);
    // Escapes: 2 skips two bytes, 5 skips five, zero bytes included.
    const char greek[] = {'a', 2, 1, 0, 'b', 0};
    EXPECT_EQ(textwidth(greek), textwidth("ab"));
    const char size[] = {'a', 5, 2, 0, 1, 0, 0, 'b', 0};
    EXPECT_EQ(textwidth(size), textwidth("ab"));
    FontParams wide = currentparams;
    wide.widthscale = 2;
    wide.boldness = 0.5f;
    usefontparams(wide);
    EXPECT_EQ(textwidth("a"), (int)floor(7 * 2 * 1.5 + 0.5) + (int)floor(charw * 0.13 + 0.5));
}

TEST_F(Fonts, NoFontAndPlaceholder)
{
    EXPECT_EQ(textwidth("anything"), 10);
    EXPECT_EQ(loadfont((fontdir + "missing.dat").c_str(), "normal"), 0);
    ASSERT_EQ(fontcount(), 1);
    Font* p = fontat(0);
    EXPECT_EQ(p->name, "normal");
    EXPECT_EQ(p->glyphw['x'], 1u);
    EXPECT_EQ(p->glyphx['x'], 0u);
    EXPECT_EQ(currentfont, p);
    // A second placeholder under the name replaces the first.
    loadfont((fontdir + "missing.dat").c_str(), "normal");
    EXPECT_EQ(fontcount(), 1);
    EXPECT_NE(fontat(0), p);
    EXPECT_EQ(currentfont, fontat(0));
}

TEST_F(Fonts, TruncatedRecordEndsTheGlyphList)
{
    std::string data = syntheticfont(70);
    data.resize(data.size() - 3); // the last record's pixels run past the end
    loadfontdata((const unsigned char*)data.data(), data.size(), "cut");
    EXPECT_GT(fontat(0)->glyphw[68], 0u);
    EXPECT_EQ(fontat(0)->glyphw[69], 0u);
    EXPECT_EQ(fontat(0)->cellh, 10);
}

} // namespace
