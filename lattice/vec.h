// Vectors and 3x3 matrices as plain values: Vec is (x, y, z), Mat nine doubles
// stored row by row (m[3*row + col]). Every operation is inline, allocation-free
// and has no hidden state, so the tracker's inner loop can use them freely.
// Rotations follow the right-hand rule: Mat_rotz(a) turns the x axis toward y.
#pragma once
#include <cmath>

struct Vec {
    double x, y, z;
};

struct Mat {
    double m[9]; // row by row: m[0] m[1] m[2] is the first row
};

static_assert(sizeof(Vec) == 3 * sizeof(double), "Vec is three packed doubles");
static_assert(sizeof(Mat) == 9 * sizeof(double), "Mat is nine packed doubles");

// ---- vectors ----

constexpr Vec Vec_make(double x, double y, double z) { return Vec{x, y, z}; }
constexpr Vec Vec_add(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec Vec_sub(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec Vec_scale(Vec a, double s) { return Vec{a.x * s, a.y * s, a.z * s}; }
constexpr Vec Vec_neg(Vec a) { return Vec{-a.x, -a.y, -a.z}; }
// a + s*b, the common step of integrators.
constexpr Vec Vec_addscaled(Vec a, Vec b, double s) { return Vec{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z}; }
constexpr double Vec_dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec Vec_cross(Vec a, Vec b)
{
    return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr double Vec_length2(Vec a) { return Vec_dot(a, a); }
inline double Vec_length(Vec a) { return std::sqrt(Vec_dot(a, a)); }
// a scaled to length 1; the zero vector stays zero.
inline Vec Vec_unit(Vec a)
{
    double l = Vec_length(a);
    return l > 0 ? Vec_scale(a, 1.0 / l) : a;
}

constexpr Vec operator+(Vec a, Vec b) { return Vec_add(a, b); }
constexpr Vec operator-(Vec a, Vec b) { return Vec_sub(a, b); }
constexpr Vec operator-(Vec a) { return Vec_neg(a); }
constexpr Vec operator*(Vec a, double s) { return Vec_scale(a, s); }
constexpr Vec operator*(double s, Vec a) { return Vec_scale(a, s); }
constexpr Vec& operator+=(Vec& a, Vec b) { return a = Vec_add(a, b); }
constexpr Vec& operator-=(Vec& a, Vec b) { return a = Vec_sub(a, b); }

// ---- matrices ----

constexpr Mat Mat_identity() { return Mat{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
constexpr Mat Mat_zero() { return Mat{{0, 0, 0, 0, 0, 0, 0, 0, 0}}; }
// The matrix whose columns are a, b and c.
constexpr Mat Mat_fromcols(Vec a, Vec b, Vec c)
{
    return Mat{{a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z}};
}
// The matrix whose rows are a, b and c.
constexpr Mat Mat_fromrows(Vec a, Vec b, Vec c)
{
    return Mat{{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z}};
}
// Column i (0..2); in a frame's orientation that is local axis i in global coordinates.
constexpr Vec Mat_col(const Mat& a, int i) { return Vec{a.m[i], a.m[3 + i], a.m[6 + i]}; }
constexpr Vec Mat_row(const Mat& a, int i) { return Vec{a.m[3 * i], a.m[3 * i + 1], a.m[3 * i + 2]}; }
constexpr void Mat_setcol(Mat& a, int i, Vec v)
{
    a.m[i] = v.x;
    a.m[3 + i] = v.y;
    a.m[6 + i] = v.z;
}
constexpr Mat Mat_transpose(const Mat& a)
{
    return Mat{{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}
// a * v
constexpr Vec Mat_mulv(const Mat& a, Vec v)
{
    return Vec{a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z,
               a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
               a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}
// transpose(a) * v, without forming the transpose (global to local for an orthonormal a).
constexpr Vec Mat_tmulv(const Mat& a, Vec v)
{
    return Vec{a.m[0] * v.x + a.m[3] * v.y + a.m[6] * v.z,
               a.m[1] * v.x + a.m[4] * v.y + a.m[7] * v.z,
               a.m[2] * v.x + a.m[5] * v.y + a.m[8] * v.z};
}
// a * b
constexpr Mat Mat_mul(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}
constexpr Mat Mat_scale(const Mat& a, double s)
{
    Mat r{};
    for (int i = 0; i < 9; i++)
        r.m[i] = a.m[i] * s;
    return r;
}
constexpr Mat Mat_add(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int i = 0; i < 9; i++)
        r.m[i] = a.m[i] + b.m[i];
    return r;
}
constexpr Mat Mat_sub(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int i = 0; i < 9; i++)
        r.m[i] = a.m[i] - b.m[i];
    return r;
}
constexpr double Mat_det(const Mat& a)
{
    return a.m[0] * (a.m[4] * a.m[8] - a.m[5] * a.m[7]) - a.m[1] * (a.m[3] * a.m[8] - a.m[5] * a.m[6]) +
           a.m[2] * (a.m[3] * a.m[7] - a.m[4] * a.m[6]);
}

// Rotations by angle a (radians) about the global x, y and z axes (right-hand rule:
// rotx turns y toward z, roty turns z toward x, rotz turns x toward y).
inline Mat Mat_rotx(double a)
{
    double c = std::cos(a), s = std::sin(a);
    return Mat{{1, 0, 0, 0, c, -s, 0, s, c}};
}
inline Mat Mat_roty(double a)
{
    double c = std::cos(a), s = std::sin(a);
    return Mat{{c, 0, s, 0, 1, 0, -s, 0, c}};
}
inline Mat Mat_rotz(double a)
{
    double c = std::cos(a), s = std::sin(a);
    return Mat{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

constexpr Vec operator*(const Mat& a, Vec v) { return Mat_mulv(a, v); }
constexpr Mat operator*(const Mat& a, const Mat& b) { return Mat_mul(a, b); }
