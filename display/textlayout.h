// Text placement for one screen: every text of a frame is placed through one
// TextLayout, which moves it by whole steps until it clears every box taken before
// it in the frame, so that no two texts of the screen overlap whatever the window
// size and the font. Areas that are not text (a legend box, a plot) are reserved.
#pragma once
#include "display/font.h"

#include <string>
#include <vector>

struct TextLayout {
    std::vector<TextBox> taken; // placed texts and reserved areas, in order
};

void TextLayout_clear(TextLayout* l);
void TextLayout_reserve(TextLayout* l, int x, int y, int w, int h);
// Whether the box shares no pixel with any taken box.
bool TextLayout_clears(const TextLayout* l, const TextBox& b);
// Draws one line of text at (x, y) in the current font, moved by step pixels at a
// time (down for a positive step, up for a negative one; at most 60 moves) until
// it clears every taken box; step 0 draws it where it is asked. Returns its box.
TextBox TextLayout_place(TextLayout* l, int x, int y, const char* text, int colour, int step);
// Space between two texts of a row: a character width of the current font.
int TextLayout_gap();

// One text of a row: drawn at its nominal x, or right of the text before it.
struct RowText {
    int x;
    std::string text;
    int colour;
};
// Draws a row of texts at y, each at its x or, where the one before reaches it, a gap
// after that one; a text with no room left in the row goes right-aligned below it.
// Returns the right end of the last text.
int TextLayout_row(TextLayout* l, int y, const std::vector<RowText>& texts, int step);
