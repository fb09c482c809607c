// Text placement for one screen; see textlayout.h.
#include "display/textlayout.h"

#include "display/window.h"

#include <algorithm>

void TextLayout_clear(TextLayout* l)
{
    l->taken.clear();
}

void TextLayout_reserve(TextLayout* l, int x, int y, int w, int h)
{
    // An area with no width or height covers no pixel, so it is left out rather than kept as an
    // obstacle.
    if (w > 0 && h > 0)
        l->taken.push_back(TextBox{x, y, w, h, {}});
}

bool TextLayout_clears(const TextLayout* l, const TextBox& b)
{
    for (const TextBox& t : l->taken)
        if (TextBox_overlaps(b, t))
            return false;
    return true;
}

int TextLayout_gap()
{
    return std::max(4, charw);
}

TextBox TextLayout_place(TextLayout* l, int x, int y, const char* text, int colour, int step)
{
    TextBox b{x, y, textwidth(text), std::max(1, lineh), text ? text : ""};
    // If 60 moves are not enough, the text is still drawn and recorded at its last position,
    // overlap included.
    for (int i = 0; step != 0 && i < 60 && !TextLayout_clears(l, b); i++)
        b.y += step;
    drawtext(b.x, b.y, 0, text, colour);
    l->taken.push_back(b);
    return b;
}

int TextLayout_row(TextLayout* l, int y, const std::vector<RowText>& texts, int step)
{
    int end = 0;
    bool first = true;
    for (const RowText& t : texts) {
        if (t.text.empty())
            continue;
        int x = first ? t.x : std::max(t.x, end + TextLayout_gap());
        int w = textwidth(t.text.c_str()), y0 = y;
        // With screenw 800, a 100-wide text due at x 750 goes to x 700, one line lower. The
        // changed step lasts for the rest of the row, so even a step of 0 lets later texts move
        // down past this one.
        if (!first && x + w > screenw) // no room left in the row: right-aligned below it
            x = std::max(0, screenw - w), y0 = y + lineh, step = step ? step : lineh;
        TextBox b = TextLayout_place(l, x, y0, t.text.c_str(), t.colour, step);
        end = b.x + b.w;
        first = false;
    }
    return end;
}
