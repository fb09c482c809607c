// The bending-magnet map lookup against exact results: the node values at the
// nodes, exact reproduction of a field linear in the grid coordinates,
// continuity across cell edges, the height blending and mid-plane mirroring.
#include "tracking/components/bmagnet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Local coordinates of node [i][j].
double nodex(int i, int j) { return 0.05 * (i + j) - 2.45; }
// The grid is turned by 45 degrees: i counts along x + z and j along x - z, in steps of 0.1. Node
// [0][0] is at x = -2.45, z = 0 and node [45][45] at x = 2.05, z = 0.
double nodez(int i, int j) { return 0.05 * (i - j); }

// Maps whose node values follow a smooth but not bilinear pattern, different per plane.
std::unique_ptr<BMagnetMaps> pattern()
{
    auto m = std::make_unique<BMagnetMaps>();
    for (int n = 0; n < BMAP_PLANES; n++)
        for (int i = 0; i < BMAP_NODES; i++)
            for (int j = 0; j < BMAP_NODES; j++) {
                // The plane number n enters each component, so reading the wrong plane changes the
                // result.
                m->node[n][i][j][0] = std::sin(0.3 * i + n) * 0.1;
                m->node[n][i][j][1] = 1.5 + std::cos(0.2 * j * i / 45.0 + n);
                m->node[n][i][j][2] = 0.01 * (i - j) * (n + 1);
            }
    return m;
}

} // namespace

TEST(BMagnetMap, NodeValuesAtTheNodes)
{
    auto m = pattern();
    for (int n : {0, 3}) {
        // From 0.13 up to 0.15 the last plane counts alone, so 0.14 needs no blending.
        double y = n == 0 ? 0 : 0.14; // plane 1 alone, plane 4 alone
        for (int i : {0, 1, 17, 44, 45})
            for (int j : {0, 2, 30, 45}) {
                double B[3];
                BMagnet_maplookup(m.get(), nodex(i, j), y, nodez(i, j), B);
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(B[k], m->node[n][i][j][k], 1e-12) << n << " " << i << " " << j << " " << k;
            }
    }
}

TEST(BMagnetMap, ReproducesAFieldLinearInTheGridCoordinates)
{
    auto m = std::make_unique<BMagnetMaps>();
    for (int n = 0; n < BMAP_PLANES; n++)
        for (int i = 0; i < BMAP_NODES; i++)
            for (int j = 0; j < BMAP_NODES; j++) {
                m->node[n][i][j][0] = 0.1 * i - 0.2 * j;
                m->node[n][i][j][1] = 1 + 0.01 * i + 0.03 * j;
                m->node[n][i][j][2] = 0.5 * j;
            }
    for (double x : {-1.5, -1.0, -0.2, 0.7, 1.5})
        for (double z : {-0.4, 0.0, 0.33}) {
            // The inverse of nodex and nodez: x = -0.2, z = 0.33 gives u1 = 25.8 and u2 = 19.2, so
            // B[0] = 2.58 - 3.84 = -1.26. All planes are equal, so the height 0.02 has no effect.
            double u1 = (x + z + 2.45) / 0.1, u2 = (x - z + 2.45) / 0.1;
            double B[3];
            BMagnet_maplookup(m.get(), x, 0.02, z, B);
            EXPECT_NEAR(B[0], 0.1 * u1 - 0.2 * u2, 1e-12);
            EXPECT_NEAR(B[1], 1 + 0.01 * u1 + 0.03 * u2, 1e-12);
            EXPECT_NEAR(B[2], 0.5 * u2, 1e-12);
        }
}

TEST(BMagnetMap, ContinuousAcrossCellEdges)
{
    auto m = pattern();
    const double eps = 1e-9;
    // Cross the line u1 = 20 (along local x + z) and the line u2 = 31 at several places.
    for (double t : {0.13, 0.5, 0.77}) {
        for (int edge = 0; edge < 2; edge++) {
            // The fraction t keeps the other coordinate inside a cell, so each pair of points
            // crosses one edge only. The points lie 2e-9 of a cell apart, where the smooth pattern
            // changes far less than the tolerance.
            double u1 = edge == 0 ? 20 : 12 + t, u2 = edge == 0 ? 7 + t : 31;
            double du1 = edge == 0 ? eps : 0, du2 = edge == 0 ? 0 : eps;
            auto at = [&](double a, double b, double B[3]) {
                double x = 0.05 * (a + b) - 2.45, z = 0.05 * (a - b);
                BMagnet_maplookup(m.get(), x, 0.07, z, B);
            };
            double lo[3], hi[3];
            at(u1 - du1, u2 - du2, lo);
            at(u1 + du1, u2 + du2, hi);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(lo[k], hi[k], 1e-7) << "edge " << edge << " t " << t << " k " << k;
        }
    }
}

TEST(BMagnetMap, HeightBlendingAndMidPlaneSymmetry)
{
    auto m = std::make_unique<BMagnetMaps>();
    // The values double from plane to plane, so the result tells which planes were mixed. They are
    // constant over x and z, which leaves only the height to matter.
    const double planes[BMAP_PLANES] = {1.0, 2.0, 4.0, 8.0};
    for (int n = 0; n < BMAP_PLANES; n++)
        for (int i = 0; i < BMAP_NODES; i++)
            for (int j = 0; j < BMAP_NODES; j++) {
                m->node[n][i][j][0] = planes[n];
                m->node[n][i][j][1] = 10 * planes[n];
                m->node[n][i][j][2] = -planes[n];
            }
    // The planes lie at 0, 0.05, 0.10 and 0.13, with linear blending between them: 0.115 is
    // halfway from 40 to 80, giving 60. At 0.15 the field drops to zero without a ramp.
    struct Case {
        double y, By;
    } cases[] = {
        {0, 10},      {0.025, 15},  {0.05, 20},  {0.075, 30},  {0.10, 40}, {0.115, 60},
        {0.13, 80},   {0.14, 80},   {0.1499, 80}, {0.15, 0},   {0.2, 0},   {-0.025, 15},
        {-0.115, 60}, {-0.15, 0},
    };
    for (const Case& c : cases) {
        double B[3];
        BMagnet_maplookup(m.get(), 0.1, c.y, 0.2, B);
        EXPECT_NEAR(B[1], c.By, 1e-9) << c.y;
        double sign = c.y < 0 ? -1 : 1; // Bx and Bz are odd in y
        // For y = -0.025, By stays 15 while Bx is -1.5 and Bz is +1.5. At y = 0 the sign is +1, so
        // the stored values come back unchanged.
        EXPECT_NEAR(B[0], sign * c.By / 10, 1e-9) << c.y;
        EXPECT_NEAR(B[2], -sign * c.By / 10, 1e-9) << c.y;
    }
}

TEST(BMagnetMap, ZeroOutsideTheGrid)
{
    auto m = pattern();
    double B[3];
    // The point (2.0, 2.0) is within the x and z extents of the grid but beyond its slanted edge,
    // with u1 = 64.5. NAN fails every ordered comparison, so a range test must be written to
    // reject it too.
    const double outside[][2] = {{-2.46, 0}, {2.06, 0}, {-0.2, 2.26}, {-0.2, -2.26}, {2.0, 2.0}, {NAN, 0}};
    for (const auto& xz : outside) {
        BMagnet_maplookup(m.get(), xz[0], 0, xz[1], B);
        // B starts uninitialised, so the lookup itself has to write the zeros.
        EXPECT_EQ(B[0], 0);
        EXPECT_EQ(B[1], 0);
        EXPECT_EQ(B[2], 0);
    }
    BMagnet_maplookup(m.get(), 2.05, 0, 0, B); // the last node [45][45] is inside
    EXPECT_NEAR(B[1], m->node[0][45][45][1], 1e-12);
}
