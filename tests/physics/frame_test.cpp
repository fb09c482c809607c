// Frame geometry of cells against closed-form results: an arc of length L and
// angle theta moves the frame by the chord 2(L/theta)sin(theta/2), at theta/2 to
// the old beam axis, and turns the beam axis by theta toward local -x.
#include "lattice/cell.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectvec(Vec a, Vec b, double tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expectframe(const Frame& f, Vec pos, Vec x, Vec y, Vec z, double tol)
{
    expectvec(f.pos, pos, tol, "position");
    expectvec(Mat_col(f.m, 0), x, tol, "x axis");
    expectvec(Mat_col(f.m, 1), y, tol, "y axis");
    expectvec(Mat_col(f.m, 2), z, tol, "z axis");
}

CellPtr arc(double length, double angle, double twist = 0)
{
    CellPtr c(Cell_new(CELL_ELEMENT, "arc"));
    Cell_setnum(c.get(), "length", length);
    if (angle != 0)
        Cell_setnum(c.get(), "angle", angle);
    if (twist != 0)
        Cell_setnum(c.get(), "twist", twist);
    return c;
}

const Vec X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

TEST(FrameGeometry, StraightBendAndTwist)
{
    Frame f0 = Frame_identity();
    expectframe(Cell_advance(f0, arc(2, 0).get()), Vec{0, 0, 2}, X, Y, Z, 0);

    // Quarter circle of radius R = 2L/pi: ends R along -x and R along +z, beam along old -x.
    const double L = 1.7, R = 2 * L / M_PI;
    expectframe(Cell_advance(f0, arc(L, M_PI / 2).get()), Vec{-R, 0, R}, Z, Y, -X, 1e-15);
    // A twist of pi/2 rolls the frame first: the bend goes toward -y, and the roll stays.
    expectframe(Cell_advance(f0, arc(L, M_PI / 2, M_PI / 2).get()), Vec{0, -R, R}, Z, -X, -Y, 1e-15);
    // A twist without a bend only rolls.
    expectframe(Cell_advance(f0, arc(L, 0, M_PI / 2).get()), Vec{0, 0, L}, Y, -X, Z, 1e-15);

    // General angle: chord 2(L/theta)sin(theta/2) at half the angle; tiny angles are straight.
    for (double theta : {0.3, -1.1, 2.5, 1e-10}) {
        Frame f = Cell_advance(f0, arc(L, theta).get());
        double chord = std::fabs(theta) > 1e-9 ? 2 * (L / theta) * std::sin(theta / 2) : L;
        expectvec(f.pos, Vec{-chord * std::sin(theta / 2), 0, chord * std::cos(theta / 2)}, 1e-15, "chord");
        expectvec(Mat_col(f.m, 2), Vec{-std::sin(theta), 0, std::cos(theta)}, 1e-15, "beam");
    }

    // A bend starting from a turned, displaced frame acts in that frame's own axes.
    Frame g{Vec{5, -1, 2}, Mat_rotx(0.7) * Mat_roty(-0.4)};
    Frame h = Cell_advance(g, arc(L, M_PI / 2).get());
    expectvec(h.pos, Frame_toglobal(g, Vec{-R, 0, R}), 1e-14, "turned frame");
    expectvec(Mat_col(h.m, 2), -Mat_col(g.m, 0), 1e-15, "turned beam");
}

TEST(FrameGeometry, FullCircleAndComposite)
{
    // Four quarter bends close the circle; the composite advances through its children.
    CellPtr ring(Cell_new(CELL_COMPOSITE, "ring"));
    for (int i = 0; i < 4; i++)
        Cell_insert(ring.get(), arc(2.5, M_PI / 2).release(), -1);
    expectframe(Cell_advance(Frame_identity(), ring.get()), Vec{0, 0, 0}, X, Y, Z, 1e-12);
    EXPECT_DOUBLE_EQ(Cell_length(ring.get()), 10);

    // A long ring of small, twisted bends stays orthonormal.
    CellPtr many(Cell_new(CELL_COMPOSITE, "many"));
    for (int i = 0; i < 1000; i++)
        Cell_insert(many.get(), arc(0.01, 2 * M_PI / 1000, i % 2 ? 1e-3 : -1e-3).release(), -1);
    Frame f = Cell_advance(Frame_identity(), many.get());
    Mat i = Mat_transpose(f.m) * f.m;
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(i.m[k], Mat_identity().m[k], 1e-14);
    EXPECT_NEAR(Vec_length(f.pos), 0, 1e-5);
}

TEST(FrameGeometry, PlaceFlipsRotationsOffsets)
{
    Frame f0 = Frame_identity();
    CellPtr c(Cell_new(CELL_ELEMENT, "c"));
    expectframe(Cell_place(f0, c.get()), Vec{0, 0, 0}, X, Y, Z, 0);

    Cell_setnum(c.get(), "Xflip", 1);
    expectframe(Cell_place(f0, c.get()), Vec{0, 0, 0}, -X, Y, Z, 0);
    Cell_setnum(c.get(), "Xflip", 0);
    Cell_setnum(c.get(), "Yflip", -2);
    Cell_setnum(c.get(), "Zflip", 1);
    expectframe(Cell_place(f0, c.get()), Vec{0, 0, 0}, X, -Y, -Z, 0);
    Cell_delattr(c.get(), "Yflip");
    Cell_delattr(c.get(), "Zflip");

    // ("X","Y","Z") shifts in global coordinates; ("Xhere",...) is the local point brought there.
    Cell_setnum(c.get(), "X", 1);
    expectframe(Cell_place(f0, c.get()), Vec{1, 0, 0}, X, Y, Z, 0);
    Frame turned{Vec{0, 0, 3}, Mat_roty(M_PI / 2)}; // local z along global x
    Cell_setnum(c.get(), "Zhere", 0.5);
    expectvec(Cell_place(turned, c.get()).pos, Vec{0.5, 0, 3}, 1e-15, "offset minus here");

    CellPtr r(Cell_new(CELL_ELEMENT, "r"));
    const double a = M_PI / 2;
    Cell_setnum(r.get(), "rotXY", a);
    expectframe(Cell_place(f0, r.get()), Vec{0, 0, 0}, Y, -X, Z, 1e-15);
    Cell_setnum(r.get(), "rotXY", 0);
    Cell_setnum(r.get(), "rotYZ", a);
    expectframe(Cell_place(f0, r.get()), Vec{0, 0, 0}, X, Z, -Y, 1e-15);
    Cell_setnum(r.get(), "rotYZ", 0);
    Cell_setnum(r.get(), "rotZX", a);
    expectframe(Cell_place(f0, r.get()), Vec{0, 0, 0}, -Z, Y, X, 1e-15);
    // Flips come before rotations.
    Cell_setnum(r.get(), "Xflip", 1);
    expectframe(Cell_place(f0, r.get()), Vec{0, 0, 0}, -Z, Y, -X, 1e-15);

    // A composite is placed where the frame is.
    CellPtr comp(Cell_new(CELL_COMPOSITE, "comp"));
    Frame g{Vec{1, 2, 3}, Mat_rotz(0.5)};
    Frame p = Cell_place(g, comp.get());
    EXPECT_EQ(memcmp(&p, &g, sizeof p), 0);
}

} // namespace
