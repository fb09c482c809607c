/*
 * Checks vector products, axis rotations and matrix building against hand-worked values and
 * identities, comparing component by component with a tolerance that is wider where several
 * rotations add up rounding.
 */
#include "lattice/vec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectnear(Vec a, Vec b, double tol = 1e-15)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Vec, ProductsAndRotations)
{
    constexpr Vec a{1, 2, 3}, b{-4, 5, 0.5};
    static_assert(Vec_dot(a, b) == 7.5);
    static_assert(Vec_cross(Vec{1, 0, 0}, Vec{0, 1, 0}).z == 1);
    Vec c = Vec_cross(a, b);
    // Exact zero is fair here: c is (-14, -12.5, 13), all exact in binary, and -14 - 25 + 39 is 0.
    EXPECT_EQ(Vec_dot(c, a), 0);
    EXPECT_EQ(Vec_dot(c, b), 0);
    expectnear(a + b * 2 - a, Vec{-8, 10, 1});
    EXPECT_DOUBLE_EQ(Vec_length(Vec{3, 4, 12}), 13);
    expectnear(Vec_unit(Vec{0, 0, -5}), Vec{0, 0, -1});

    // Right-hand rule about each axis.
    expectnear(Mat_rotz(M_PI / 2) * Vec{1, 0, 0}, Vec{0, 1, 0});
    expectnear(Mat_rotx(M_PI / 2) * Vec{0, 1, 0}, Vec{0, 0, 1});
    expectnear(Mat_roty(M_PI / 2) * Vec{0, 0, 1}, Vec{1, 0, 0});

    // A rotation's transpose is its inverse; products compose right to left.
    Mat r = Mat_rotx(0.3) * Mat_roty(-1.1) * Mat_rotz(2.0);
    Mat i = Mat_transpose(r) * r;
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(i.m[k], Mat_identity().m[k], 1e-15);
    EXPECT_NEAR(Mat_det(r), 1, 1e-15);
    expectnear(r * a, Mat_rotx(0.3) * (Mat_roty(-1.1) * (Mat_rotz(2.0) * a)), 1e-14);
    // Mat_tmulv multiplies by the transpose, which undoes r.
    expectnear(Mat_tmulv(r, r * a), a, 1e-14);

    Mat m = Mat_fromcols(a, b, c);
    // Columns are only copied, so no tolerance is allowed.
    expectnear(Mat_col(m, 1), b, 0);
    expectnear(Mat_row(Mat_transpose(m), 2), c, 0);
    expectnear(m * Vec{0, 1, 0}, b, 0);
}

} // namespace
