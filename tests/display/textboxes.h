// Checks of laid-out text boxes (recorded with recordtextboxes) shared by the
// display's and the viewer's layout tests.
#pragma once
#include "display/font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string describe(const TextBox& b)
{
    return "'" + b.text + "' at " + std::to_string(b.x) + "," + std::to_string(b.y) + " size " + std::to_string(b.w) +
           "x" + std::to_string(b.h);
}

// Every pair of boxes apart and every box inside the W x H window.
inline void expectlegible(const std::vector<TextBox>& boxes, int W, int H, const std::string& where)
{
    for (size_t i = 0; i < boxes.size(); i++) {
        const TextBox& a = boxes[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= W && a.y + a.h <= H) << where << ": " << describe(a);
        for (size_t j = i + 1; j < boxes.size(); j++)
            EXPECT_FALSE(TextBox_overlaps(a, boxes[j])) << where << ": " << describe(a) << " and " << describe(boxes[j]);
    }
}

// The first box whose text begins with start, or null.
inline const TextBox* findbox(const std::vector<TextBox>& boxes, const std::string& start)
{
    for (const TextBox& b : boxes)
        if (b.text.rfind(start, 0) == 0)
            return &b;
    return nullptr;
}

// The boxes a drawing call lays out.
template <typename F> std::vector<TextBox> boxesof(F draw)
{
    std::vector<TextBox> boxes;
    recordtextboxes(&boxes);
    draw();
    recordtextboxes(nullptr);
    return boxes;
}
