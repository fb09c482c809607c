// The lane kernel, compiled once per instruction set by Highway and chosen at run
// time. The operations are those of Particle_rk4, Solenoid_fieldat and
// BMagnet_fieldat, one for one in the same order (this file is compiled without
// contraction into fused multiply-adds), with each lane's own list of solenoids
// and bending magnets loaded lane by lane, the map's nodes gathered, and masks
// where the scalar code returns early or branches.
#include "tracking/lanes.h"

#include "tracking/components/bmagnet.h"
#include "tracking/components/solenoid.h"
#include "tracking/species.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/lanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zelvarlanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One lane slice of the batch, from lane base on; with Bends, some of the
// batch's lanes have bending magnets in their lists.
template <class DT, bool Bends> struct Slice {
    using V = hn::Vec<DT>;
    DT d;
    size_t base, n;
    int kmax;
    const LanePack* pk;        // the batch's field components, read from lane base on
    const BMagnetMaps* maps;   // with Bends
    const double* p(int kk, int f) const { return pk->p[kk][f] + base; }
    // Set at the first stage (with Far): every lane's step stays inside solenoid
    // kk's reach.
    mutable bool inreach[LANES_MAXFIELDS] = {};
    const double* bendp(int kk, int f) const { return pk->bend[kk][f] + base; }
    // Row kk of the pack through a pointer the compiler cannot follow, so that a
    // parameter read from it again is a load from the pack, not a value kept in a
    // register since its first use (and spilled to the stack while the field's
    // terms need every register).
    const double* again(int kk) const
    {
        const double* q = pk->p[kk][0] + base;
        asm volatile("" : "+r"(q));
        return q;
    }

    // twin: solenoid field (head and tail)
    // The first part of solenoid kk's field at (x, y, z) and lane times t: whether
    // it is on and near enough in each lane (m, none when no lane is), the axial
    // distance ta, the radius squared rho2, and its square roots and division.
    // With Far, bit kk of farbits is set in the lanes whose start point is so far
    // from the coil that the step cannot reach it (the solenoid's intercept
    // pre-test, with reach mr).
    struct Head {
        V ta, rho2, R1, R2, D;
        hn::Mask<DT> m;
        bool none;
    };
    template <bool Far> HWY_INLINE void head(int kk, V x, V y, V z, V t, V* farbits, V mr, Head* o) const
    {
        const V zero = hn::Zero(d);
        // Solenoid_ison: on when the count of (t > off), (t > on), (on < off) is even.
        const V ton = hn::Load(d, p(kk, 10)), toff = hn::Load(d, p(kk, 11));
        const auto odd = hn::Xor(hn::Xor(hn::Gt(t, toff), hn::Gt(t, ton)), hn::Lt(ton, toff));
        const V a = hn::Load(d, p(kk, 6));
        auto m = hn::AndNot(odd, hn::And(hn::Ne(hn::Load(d, p(kk, 8)), zero), hn::Gt(a, zero)));
        const V ux = hn::Load(d, p(kk, 3)), uy = hn::Load(d, p(kk, 4)), uz = hn::Load(d, p(kk, 5));
        const V dx = hn::Sub(x, hn::Load(d, p(kk, 0))), dy = hn::Sub(y, hn::Load(d, p(kk, 1))),
                dz = hn::Sub(z, hn::Load(d, p(kk, 2)));
        // Solenoid_fieldat's reach: the field ends outside the clipped box. A step
        // whose start point lies deeper inside it than any stage can go (mr, as
        // for far) in every lane stays inside: its later stages skip the test.
        if (!inreach[kk]) {
            const V lo[3] = {hn::Load(d, p(kk, 12)), hn::Load(d, p(kk, 13)), hn::Load(d, p(kk, 14))};
            const V hi[3] = {hn::Load(d, p(kk, 15)), hn::Load(d, p(kk, 16)), hn::Load(d, p(kk, 17))};
            const auto outside = hn::Or(hn::Or(hn::Or(hn::Lt(x, lo[0]), hn::Gt(x, hi[0])),
                                               hn::Or(hn::Lt(y, lo[1]), hn::Gt(y, hi[1]))),
                                        hn::Or(hn::Lt(z, lo[2]), hn::Gt(z, hi[2])));
            m = hn::AndNot(outside, m);
            if constexpr (Far) {
                const auto deep = hn::And(
                    hn::And(hn::And(hn::Gt(x, hn::Add(lo[0], mr)), hn::Lt(x, hn::Sub(hi[0], mr))),
                            hn::And(hn::Gt(y, hn::Add(lo[1], mr)), hn::Lt(y, hn::Sub(hi[1], mr)))),
                    hn::And(hn::Gt(z, hn::Add(lo[2], mr)), hn::Lt(z, hn::Sub(hi[2], mr))));
                inreach[kk] = hn::AllTrue(d, deep);
            }
        }
        const V ta = hn::Add(hn::Add(hn::Mul(dx, ux), hn::Mul(dy, uy)), hn::Mul(dz, uz));
        const V rx = hn::Sub(dx, hn::Mul(ta, ux)), ry = hn::Sub(dy, hn::Mul(ta, uy)), rz = hn::Sub(dz, hn::Mul(ta, uz));
        const V rho2 = hn::Add(hn::Add(hn::Mul(rx, rx), hn::Mul(ry, ry)), hn::Mul(rz, rz));
        if constexpr (Far) {
            const V inner = hn::Sub(a, mr), outer = hn::Add(hn::Load(d, p(kk, 9)), mr);
            const auto out =
                hn::Or(hn::Or(hn::Lt(ta, hn::Neg(mr)), hn::Gt(ta, hn::Add(hn::Load(d, p(kk, 7)), mr))),
                       hn::Or(hn::And(hn::Gt(inner, zero), hn::Lt(rho2, hn::Mul(inner, inner))),
                              hn::Gt(rho2, hn::Mul(outer, outer))));
            // Bit kk as the value 2^kk, summed exactly in a double.
            *farbits = hn::IfThenElse(out, hn::Add(*farbits, hn::Set(d, (double)(1u << kk))), *farbits);
        }
        o->m = hn::And(m, hn::Not(hn::Gt(rho2, hn::Mul(hn::Mul(hn::Set(d, SOLENOID_CUTOFF2), a), a))));
        o->none = hn::AllFalse(d, o->m);
        if (o->none)
            return;
        // One division for 1/a, 1/R1 and 1/R2 (R_k = a sqrt(1 + r_k^2)), two square roots.
        const V tb = hn::Sub(hn::Load(d, p(kk, 7)), ta);
        o->ta = ta;
        o->rho2 = rho2;
        o->R1 = hn::Sqrt(hn::Add(hn::Mul(a, a), hn::Mul(ta, ta)));
        o->R2 = hn::Sqrt(hn::Add(hn::Mul(a, a), hn::Mul(tb, tb)));
        o->D = hn::Div(hn::Set(d, 1.0), hn::Mul(hn::Mul(a, o->R1), o->R2));
    }

    // The rest of solenoid kk's field, added to f3, f4, f5 in the lanes of h.m. The
    // parameters are read from the pack again (through a pointer the compiler cannot
    // follow, so as loads rather than values kept in registers since the head) and
    // the radial vector formed again from ta, by the same operations on the same
    // values; the axial term is finished before the radial one begins.
    HWY_INLINE void tail(int kk, V x, V y, V z, const Head& h, V* f3, V* f4, V* f5) const
    {
        const double* q = again(kk);
        const V a = hn::Load(d, q + 6 * LANES_MAX), B0 = hn::Load(d, q + 8 * LANES_MAX);
        const V ta = h.ta, R1 = h.R1, R2 = h.R2, D = h.D;
        const V tb = hn::Sub(hn::Load(d, q + 7 * LANES_MAX), ta);
        const V inva = hn::Mul(hn::Mul(R1, R2), D);
        const V s2 = hn::Mul(hn::Mul(h.rho2, inva), inva);
        const V r1 = hn::Mul(ta, inva), r2 = hn::Mul(tb, inva);
        const V q1 = hn::Mul(hn::Mul(hn::Mul(a, a), R2), D), q2 = hn::Mul(hn::Mul(hn::Mul(a, a), R1), D);
        const V A1 = hn::Mul(q1, q1), A2 = hn::Mul(q2, q2);
        const V A1sq = hn::Mul(A1, A1), A2sq = hn::Mul(A2, A2);
        const V P1 = hn::Mul(r1, q1), P2 = hn::Mul(r2, q2);
        const V bz = hn::Mul(B0, hn::Mul(hn::Set(d, 0.5),
                                         hn::Add(hn::Add(P1, P2), hn::Mul(hn::Mul(hn::Set(d, 0.75), s2),
                                                                          hn::Add(hn::Mul(P1, A1sq), hn::Mul(P2, A2sq))))));
        // (4 r^2 - 1) A^3.5 at either end, with A^3.5 = A^2 A q.
        const V four = hn::Set(d, 4.0), one = hn::Set(d, 1.0);
        const V dh3 = hn::Sub(hn::Mul(A2, q2), hn::Mul(A1, q1));
        const V E1 = hn::Mul(hn::Sub(hn::Mul(hn::Mul(four, r1), r1), one), hn::Mul(hn::Mul(A1sq, A1), q1));
        const V E2 = hn::Mul(hn::Sub(hn::Mul(hn::Mul(four, r2), r2), one), hn::Mul(hn::Mul(A2sq, A2), q2));
        const V br = hn::Mul(B0, hn::Mul(hn::Mul(hn::Set(d, 0.25), inva),
                                         hn::Add(dh3, hn::Mul(hn::Mul(hn::Set(d, 0.375), s2), hn::Sub(E1, E2)))));
        const V c[3] = {x, y, z};
        V* F[3] = {f3, f4, f5};
        for (int i = 0; i < 3; i++) {
            const V u = hn::Load(d, q + (3 + i) * LANES_MAX);
            const V r = hn::Sub(hn::Sub(c[i], hn::Load(d, q + i * LANES_MAX)), hn::Mul(ta, u));
            *F[i] = hn::IfThenElse(h.m, hn::Add(*F[i], hn::Add(hn::Mul(bz, u), hn::Mul(br, r))), *F[i]);
        }
    }

    // twin: bmagnet map plane
    // One plane of the map (index pl, as a double) at the grid cell A..C, Bi..D
    // with weights e and f: the bilinear value of each of Bx, By, Bz, formed as
    // the scalar lookup forms it, the nodes gathered lane by lane.
    void planevalue(V pl, V A, V C, V Bi, V D, V e, V f, V v[3]) const
    {
        using DI = hn::RebindToSigned<DT>;
        const DI di;
        const V nodes = hn::Set(d, (double)BMAP_NODES), three = hn::Set(d, 3.0), one = hn::Set(d, 1.0);
        const V rowA = hn::Mul(hn::Add(hn::Mul(pl, nodes), A), nodes), rowC = hn::Mul(hn::Add(hn::Mul(pl, nodes), C), nodes);
        const auto CD = hn::ConvertTo(di, hn::Mul(hn::Add(rowC, D), three));
        const auto CB = hn::ConvertTo(di, hn::Mul(hn::Add(rowC, Bi), three));
        const auto AD = hn::ConvertTo(di, hn::Mul(hn::Add(rowA, D), three));
        const auto AB = hn::ConvertTo(di, hn::Mul(hn::Add(rowA, Bi), three));
        const V ome = hn::Sub(one, e), omf = hn::Sub(one, f);
        const double* node = &maps->node[0][0][0][0];
        for (int k = 0; k < 3; k++) {
            const V nCD = hn::GatherIndex(d, node + k, CD), nCB = hn::GatherIndex(d, node + k, CB);
            const V nAD = hn::GatherIndex(d, node + k, AD), nAB = hn::GatherIndex(d, node + k, AB);
            v[k] = hn::Add(hn::Mul(e, hn::Add(hn::Mul(f, nCD), hn::Mul(omf, nCB))),
                           hn::Mul(ome, hn::Add(hn::Mul(f, nAD), hn::Mul(omf, nAB))));
        }
    }

    // twin: bmagnet map lookup
    // The map's field at the magnet's local (x, y, z) in the lanes of on (zero
    // elsewhere): BMagnet_maplookup, the plane bands chosen by masks.
    void maplookup(V x, V y, V z, hn::Mask<DT> on, V B[3]) const
    {
        const V zero = hn::Zero(d);
        B[0] = B[1] = B[2] = zero;
        const V h = hn::Abs(y);
        const V off = hn::Set(d, BMAP_CORNER), tenth = hn::Set(d, BMAP_SPACING);
        const V u1 = hn::Div(hn::Add(hn::Add(x, z), off), tenth), u2 = hn::Div(hn::Add(hn::Sub(x, z), off), tenth);
        const V fA = hn::Floor(u1), fC = hn::Ceil(u1), fB = hn::Floor(u2), fD = hn::Ceil(u2);
        const V last = hn::Set(d, (double)(BMAP_NODES - 1));
        // Outside the grid, above the top plane or not a number: no field.
        const auto in = hn::And(hn::And(on, hn::Lt(h, hn::Set(d, BMAP_TOP))),
                                hn::And(hn::And(hn::Ge(fA, zero), hn::Ge(fB, zero)), hn::And(hn::Le(fC, last), hn::Le(fD, last))));
        if (hn::AllFalse(d, in))
            return;
        const V A = hn::IfThenElseZero(in, fA), C = hn::IfThenElseZero(in, fC), Bi = hn::IfThenElseZero(in, fB),
                D = hn::IfThenElseZero(in, fD);
        const V e = hn::Sub(u1, fA), f = hn::Sub(u2, fB);
        // The plane below h and its weight w: (Y1 - h) / BAND12, (Y2 - h) / BAND12,
        // (Y3 - h) / BAND3, or the top plane alone.
        const auto b0 = hn::Lt(h, hn::Set(d, BMAP_Y1)), b1 = hn::Lt(h, hn::Set(d, BMAP_Y2)),
                   b2 = hn::Lt(h, hn::Set(d, BMAP_Y3));
        const V top = hn::IfThenElse(b0, hn::Set(d, BMAP_Y1), hn::IfThenElse(b1, hn::Set(d, BMAP_Y2), hn::Set(d, BMAP_Y3)));
        const V width = hn::IfThenElse(b1, hn::Set(d, BMAP_BAND12), hn::Set(d, BMAP_BAND3));
        const V one = hn::Set(d, 1.0);
        const V w = hn::IfThenElse(b2, hn::Div(hn::Sub(top, h), width), one);
        const V lower = hn::IfThenElse(
            b0, zero, hn::IfThenElse(b1, one, hn::IfThenElse(b2, hn::Set(d, 2.0), hn::Set(d, (double)(BMAP_PLANES - 1)))));
        V v[3];
        planevalue(lower, A, C, Bi, D, e, f, v);
        for (int k = 0; k < 3; k++)
            B[k] = hn::Mul(w, v[k]);
        // The plane above, where h lies between two planes.
        const auto two = hn::And(in, hn::And(b2, hn::Lt(w, one)));
        if (!hn::AllFalse(d, two)) {
            planevalue(hn::IfThenElse(b2, hn::Add(lower, one), lower), A, C, Bi, D, e, f, v);
            const V rest = hn::Sub(one, w);
            for (int k = 0; k < 3; k++)
                B[k] = hn::IfThenElse(two, hn::Add(B[k], hn::Mul(rest, v[k])), B[k]);
        }
        // Mid-plane symmetry.
        const auto below = hn::Lt(y, zero);
        B[0] = hn::IfThenElse(below, hn::Neg(B[0]), B[0]);
        B[2] = hn::IfThenElse(below, hn::Neg(B[2]), B[2]);
        for (int k = 0; k < 3; k++)
            B[k] = hn::IfThenElseZero(in, B[k]);
    }

    // twin: bmagnet field
    // Bending magnet kk's field added to f3, f4, f5 in the lanes of on:
    // BMagnet_fieldat, the lookup in the magnet's frame turned back.
    HWY_NOINLINE void bend(int kk, V x, V y, V z, hn::Mask<DT> on, V* f3, V* f4, V* f5) const
    {
        const V x0 = hn::Load(d, bendp(kk, 1)), z0 = hn::Load(d, bendp(kk, 2));
        const V ca = hn::Load(d, bendp(kk, 3)), sa = hn::Load(d, bendp(kk, 4)), km = hn::Load(d, bendp(kk, 5));
        const V dx = hn::Sub(x, x0), dz = hn::Sub(z, z0);
        const V lx = hn::Add(hn::Mul(ca, dx), hn::Mul(sa, dz)), lz = hn::Sub(hn::Mul(ca, dz), hn::Mul(sa, dx));
        V B[3];
        maplookup(lx, y, lz, on, B);
        *f3 = hn::IfThenElse(on, hn::Add(*f3, hn::Mul(km, hn::Sub(hn::Mul(ca, B[0]), hn::Mul(sa, B[2])))), *f3);
        *f4 = hn::IfThenElse(on, hn::Add(*f4, hn::Mul(km, B[1])), *f4);
        *f5 = hn::IfThenElse(on, hn::Add(*f5, hn::Mul(km, hn::Add(hn::Mul(ca, B[2]), hn::Mul(sa, B[0])))), *f5);
    }

    // field[3..5] at (x, y, z) and lane times t: the sum over the solenoids in order.
    // The head of the next solenoid (its square roots and division, long in
    // latency) comes before the tail of this one, so that the processor works on
    // both at once rather than waiting for the roots of each solenoid in turn.
    // With Far (the first stage, at the start point): far as head finds it.
    template <bool Far>
    HWY_INLINE void field(V x, V y, V z, V t, V* F3, V* F4, V* F5, uint32_t* far, double reach) const
    {
        V f3 = hn::Zero(d), f4 = f3, f5 = f3, farbits = f3;
        const V mr = hn::Set(d, reach);
        Head next;
        if (kmax > 0)
            head<Far>(0, x, y, z, t, &farbits, mr, &next);
        for (int kk = 0; kk < kmax; kk++) {
            const Head h = next;
            if (kk + 1 < kmax)
                head<Far>(kk + 1, x, y, z, t, &farbits, mr, &next);
            if (!h.none)
                tail(kk, x, y, z, h, &f3, &f4, &f5);
            if constexpr (Bends) {
                const auto on = hn::Ne(hn::Load(d, bendp(kk, 0)), hn::Zero(d));
                if (!hn::AllFalse(d, on))
                    bend(kk, x, y, z, on, &f3, &f4, &f5);
            }
        }
        *F3 = f3;
        *F4 = f4;
        *F5 = f5;
        if constexpr (Far) {
            alignas(64) double o[LANES_MAX] = {};
            hn::Store(farbits, d, o);
            for (size_t l = 0; l < n; l++)
                far[l] = (uint32_t)o[l];
        }
    }

    // gamma of U: sqrt(1 + U.U / c^2).
    HWY_INLINE V gamma(V ux, V uy, V uz) const
    {
        constexpr double invc2 = 1.0 / SPEED_OF_LIGHT2;
        return hn::Sqrt(hn::Add(hn::Set(d, 1.0), hn::Mul(hn::Add(hn::Add(hn::Mul(ux, ux), hn::Mul(uy, uy)), hn::Mul(uz, uz)),
                                                         hn::Set(d, invc2))));
    }

    // f(y, tau) of the integrator, with g the gamma of U. The division for 1/gamma
    // comes first: it does not need the field, and runs alongside the field's.
    template <bool Far = false>
    HWY_INLINE void f(V x, V y, V z, V ux, V uy, V uz, V g, V tau, V h, V k, V out[6], uint32_t* far = nullptr,
           double reach = 0) const
    {
        const V E = hn::Zero(d);
        const V ig = hn::Div(hn::Set(d, 1.0), g);
        V F3, F4, F5;
        field<Far>(x, y, z, tau, &F3, &F4, &F5, far, reach);
        const V vx = hn::Mul(ux, ig), vy = hn::Mul(uy, ig), vz = hn::Mul(uz, ig);
        out[0] = hn::Mul(h, vx);
        out[1] = hn::Mul(h, vy);
        out[2] = hn::Mul(h, vz);
        out[3] = hn::Mul(k, hn::Sub(hn::Add(E, hn::Mul(vy, F5)), hn::Mul(vz, F4)));
        out[4] = hn::Mul(k, hn::Sub(hn::Add(E, hn::Mul(vz, F3)), hn::Mul(vx, F5)));
        out[5] = hn::Mul(k, hn::Sub(hn::Add(E, hn::Mul(vx, F4)), hn::Mul(vy, F3)));
    }
};

// twin: rk4 step
template <bool Bends> void RK4lanes(LaneBatch* b, const LanePack* pk, const BMagnetMaps* maps)
{
    hn::CappedTag<double, LANES_MAX> d;
    using V = hn::Vec<decltype(d)>;
    const size_t N = hn::Lanes(d);
    const double hs = b->h;
    const V half = hn::Set(d, 0.5), two = hn::Set(d, 2.0), sixth = hn::Set(d, 1.0 / 6.0);
    for (size_t base = 0; base < (size_t)b->n; base += N) {
        // The stage times t, t + 0.5 h and t + h, lane by lane as the scalar path forms them.
        const V t = b->perlane ? hn::Load(d, b->tl + base) : hn::Set(d, b->t);
        const V h = b->perlane ? hn::Load(d, b->hl + base) : hn::Set(d, hs);
        const V thalf = hn::Add(t, hn::Mul(half, h)), tfull = hn::Add(t, h);
        Slice<hn::CappedTag<double, LANES_MAX>, Bends> sl;
        sl.d = d;
        sl.maps = maps;
        sl.base = base;
        sl.n = N;
        sl.kmax = 0;
        for (size_t l = 0; l < N; l++)
            sl.kmax = std::max(sl.kmax, b->ncomp[base + l]);
        sl.pk = pk;
        const V x0 = hn::Load(d, b->x + base), y0 = hn::Load(d, b->y + base), z0 = hn::Load(d, b->z + base);
        const V u0 = hn::Load(d, b->ux + base), v0 = hn::Load(d, b->uy + base), w0 = hn::Load(d, b->uz + base);
        const V k = hn::Load(d, b->k + base);
        if (b->save) {
            hn::Store(x0, d, b->save->x + base);
            hn::Store(y0, d, b->save->y + base);
            hn::Store(z0, d, b->save->z + base);
            hn::Store(u0, d, b->save->ux + base);
            hn::Store(v0, d, b->save->uy + base);
            hn::Store(w0, d, b->save->uz + base);
            hn::Store(hn::Load(d, b->propertime + base), d, b->save->propertime + base);
        }
        // The stages' sum k1 + 2 k2 + 2 k3 + k4, added up stage by stage in that
        // order (the scalar path's), so that no stage is kept past the next.
        V kk[6], acc[6];
        uint32_t* far = b->perlane ? nullptr : b->far + base;
        for (size_t l = 0; far && l < N; l++)
            far[l] = 0;
        // The start point's gamma serves the first stage and the proper time.
        const V g0 = sl.gamma(u0, v0, w0);
        hn::Store(hn::Add(hn::Load(d, b->propertime + base), hn::Div(h, g0)), d, b->propertime + base);
        if (far)
            sl.template f<true>(x0, y0, z0, u0, v0, w0, g0, t, h, k, kk, far, 1.001 * SPEED_OF_LIGHT * hs + 1e-9);
        else
            sl.template f<false>(x0, y0, z0, u0, v0, w0, g0, t, h, k, kk);
        for (int c = 0; c < 6; c++)
            acc[c] = kk[c];
        const V start[6] = {x0, y0, z0, u0, v0, w0};
        for (int stage = 2; stage <= 4; stage++) {
            // y0 + k/2 for the middle stages, y0 + k for the last.
            V s[6];
            for (int c = 0; c < 6; c++)
                s[c] = hn::Add(start[c], stage < 4 ? hn::Mul(half, kk[c]) : kk[c]);
            sl.template f<false>(s[0], s[1], s[2], s[3], s[4], s[5], sl.gamma(s[3], s[4], s[5]), stage < 4 ? thalf : tfull,
                                 h, k, kk);
            for (int c = 0; c < 6; c++)
                acc[c] = stage < 4 ? hn::Add(acc[c], hn::Mul(two, kk[c])) : hn::Mul(hn::Add(acc[c], kk[c]), sixth);
        }
        double* const end[6] = {b->x, b->y, b->z, b->ux, b->uy, b->uz};
        for (int c = 0; c < 6; c++)
            hn::Store(hn::Add(start[c], acc[c]), d, end[c] + base);
    }
}

void RK4(LaneBatch* b, const LanePack* pk) { RK4lanes<false>(b, pk, nullptr); }
// The same where a lane of the batch has a bending magnet in its list.
void RK4bends(LaneBatch* b, const LanePack* pk, const BMagnetMaps* maps) { RK4lanes<true>(b, pk, maps); }

} // namespace HWY_NAMESPACE
} // namespace zelvarlanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zelvarlanes {
HWY_EXPORT(RK4);
HWY_EXPORT(RK4bends);
} // namespace zelvarlanes

namespace {
bool scalarasked()
{
    const char* v = getenv("ZELVAR_SCALAR");
    return v && *v && strcmp(v, "0") != 0;
}

// Lanes are used where the processor has vectors of two or more doubles (SSSE3
// and up): on one that has only an emulation the scalar path is kept.
bool lanesworth()
{
    const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    const int64_t best = targets & -targets;
    return best != 0 && !(best & (HWY_EMU128 | HWY_SCALAR));
}
} // namespace

bool lanesoff = scalarasked() || !lanesworth();
std::atomic<uint64_t> lanesteps{0};

namespace {
// The solenoids and bending magnets of the list in the order of the field sum
// (into comp[.][i] and bit k of *bends when given) and whether a component
// without a field intercepts; -1 when a component with a field is neither or
// there are too many.
int scan(Nearby nb, const void* (*comp)[LANES_MAX], uint32_t* bends, int i, bool* others)
{
    int k = 0;
    *others = false;
    if (bends)
        *bends = 0;
    for (int c = nb.count - 1; c >= 0; c--) {
        const ComponentType* type = nb.cells[c]->rt.ctype;
        if (!type)
            continue;
        if (!type->fieldat) {
            *others = *others || type->intercept;
            continue;
        }
        if (type->lanefield == LANEFIELD_NONE || k == LANES_MAXFIELDS)
            return -1;
        if (comp) {
            comp[k][i] = nb.cells[c]->rt.rtd;
            if (type->lanefield == LANEFIELD_BMAGNET)
                *bends |= 1u << k;
        }
        k++;
    }
    return k;
}

bool addlane(LaneBatch* b, const Particle* p, Nearby nb, double h)
{
    if (b->n >= LANES_MAX)
        return false;
    const int i = b->n;
    bool others;
    uint32_t bends;
    const int k = scan(nb, b->comp, &bends, i, &others);
    if (k < 0)
        return false;
    b->ncomp[i] = k;
    b->bends[i] = bends;
    b->others[i] = others;
    b->x[i] = p->x;
    b->y[i] = p->y;
    b->z[i] = p->z;
    b->ux[i] = p->Ux;
    b->uy[i] = p->Uy;
    b->uz[i] = p->Uz;
    b->k[i] = species_chargepermass(p->species) * h;
    b->propertime[i] = p->propertime;
    b->n++;
    return true;
}
} // namespace

bool lanes_fit(Nearby nb)
{
    bool others;
    return scan(nb, nullptr, nullptr, 0, &others) >= 0;
}

bool lanes_add(LaneBatch* b, const Particle* p, Nearby nb) { return addlane(b, p, nb, b->h); }

bool lanes_addat(LaneBatch* b, const Particle* p, Nearby nb, double t, double h)
{
    if (!addlane(b, p, nb, h))
        return false;
    b->tl[b->n - 1] = t;
    b->hl[b->n - 1] = h;
    return true;
}

namespace {
// Lane i's values v[0..n) into rows[0..n) of a slot.
void putlane(double (*rows)[LANES_MAX], int i, const double* v, int n)
{
    for (int f = 0; f < n; f++)
        rows[f][i] = v[f];
}

// Lane i of rows [from, to) of the pack: its solenoids and bending magnets, or
// no field.
void packrows(const LaneBatch* b, int i, int from, int to, LanePack* pk)
{
    // No field (B0 = 0), and a reach that every step stays inside.
    static const double pad[LANES_SOLROWS] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 5, -1e20, 1e20,
                                              -1e300, -1e300, -1e300, 1e300, 1e300, 1e300};
    static const double nobend[6] = {0, 0, 0, 1, 0, 0};
    for (int kk = from; kk < to; kk++) {
        const void* c = i < b->n && kk < b->ncomp[i] ? b->comp[kk][i] : nullptr;
        const bool isbend = c && (b->bends[i] >> kk & 1);
        if (isbend && !pk->bendsready) {
            for (auto& slot : pk->bend)
                for (int f = 0; f < 6; f++)
                    std::fill(slot[f], slot[f] + LANES_MAX, nobend[f]);
            pk->bendsready = true;
        }
        if (isbend) {
            const BMagnetRTD* m = static_cast<const BMagnetRTD*>(c);
            const double v[6] = {1, m->x0, m->z0, m->cosa, m->sina, m->k};
            putlane(pk->bend[kk], i, v, 6);
        } else if (pk->bendsready) {
            putlane(pk->bend[kk], i, nobend, 6);
        }
        if (!c || isbend) {
            putlane(pk->p[kk], i, pad, LANES_SOLROWS);
            continue;
        }
        const SolenoidRTD* r = static_cast<const SolenoidRTD*>(c);
        const double q[LANES_SOLROWS] = {r->start[0],    r->start[1],    r->start[2],    r->unit[0],    r->unit[1],
                                         r->unit[2],     r->radius,      r->length,      r->field,      r->outer,
                                         r->ontime,      r->offtime,     r->reachmin[0], r->reachmin[1], r->reachmin[2],
                                         r->reachmax[0], r->reachmax[1], r->reachmax[2]};
        putlane(pk->p[kk], i, q, LANES_SOLROWS);
    }
}
} // namespace

void lanes_pack(const LaneBatch* b, LanePack* pk)
{
    int kmax = 0;
    for (int i = 0; i < b->n; i++)
        kmax = std::max(kmax, b->ncomp[i]);
    // The kernel reads whole vectors from the first lane on.
    constexpr int widest = std::min<int>(LANES_MAX, HWY_MAX_BYTES / sizeof(double));
    const int read = std::min(LANES_MAX, (b->n + widest - 1) / widest * widest);
    for (int i = 0; i < read; i++)
        packrows(b, i, 0, kmax, pk);
    pk->rows = read == LANES_MAX ? kmax : 0;
}

void lanes_packlane(const LaneBatch* b, int i, LanePack* pk)
{
    const int k = i < b->n ? b->ncomp[i] : 0;
    if (k > pk->rows) {
        for (int l = 0; l < LANES_MAX; l++)
            if (l != i)
                packrows(b, l, pk->rows, k, pk);
        pk->rows = k;
    }
    packrows(b, i, 0, pk->rows, pk);
}

void lanes_rk4(LaneBatch* b)
{
    if (b->n <= 0)
        return;
    LanePack pk;
    lanes_pack(b, &pk);
    lanes_rk4packed(b, &pk);
}

void lanes_rk4packed(LaneBatch* b, const LanePack* pk)
{
    if (b->n <= 0)
        return;
    // Lanes past the batch's end repeat its first particle (with no field), so
    // every slice computes on values it was given.
    for (int i = b->n; i < LANES_MAX; i++) {
        lanes_move(b, i, b, 0);
        b->ncomp[i] = 0;
        b->bends[i] = 0;
    }
    uint32_t bends = 0;
    for (int i = 0; i < b->n; i++)
        bends |= b->bends[i];
    if (!bends) {
        HWY_DYNAMIC_DISPATCH(zelvarlanes::RK4)(b, pk);
        return;
    }
    HWY_DYNAMIC_DISPATCH(zelvarlanes::RK4bends)(b, pk, BMagnet_maps());
    // A bending magnet has no intercept: nothing of its can be met.
    if (!b->perlane)
        for (int i = 0; i < b->n; i++)
            b->far[i] |= b->bends[i];
}

void lanes_move(LaneBatch* to, int i, const LaneBatch* from, int j)
{
    to->tl[i] = from->tl[j];
    to->hl[i] = from->hl[j];
    to->x[i] = from->x[j];
    to->y[i] = from->y[j];
    to->z[i] = from->z[j];
    to->ux[i] = from->ux[j];
    to->uy[i] = from->uy[j];
    to->uz[i] = from->uz[j];
    to->k[i] = from->k[j];
    to->propertime[i] = from->propertime[j];
    to->ncomp[i] = from->ncomp[j];
    to->bends[i] = from->bends[j];
    to->others[i] = from->others[j];
    for (int k = 0; k < from->ncomp[j]; k++)
        to->comp[k][i] = from->comp[k][j];
    to->far[i] = from->far[j];
}

void lanes_store(const LaneBatch* b, int i, Particle* p)
{
    p->x = b->x[i];
    p->y = b->y[i];
    p->z = b->z[i];
    p->Ux = b->ux[i];
    p->Uy = b->uy[i];
    p->Uz = b->uz[i];
    p->propertime = b->propertime[i];
}

const char* lanes_target()
{
    if (lanesoff)
        return "scalar";
    int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    return targets ? hwy::TargetName(targets & -targets) : "scalar";
}

int lanes_targets(int64_t* bits, const char** names, int max)
{
    int n = 0;
    for (int64_t t : hwy::SupportedAndGeneratedTargets())
        if (n < max) {
            bits[n] = t;
            names[n++] = hwy::TargetName(t);
        }
    return n;
}

void lanes_force(int64_t bit)
{
    hwy::SetSupportedTargetsForTest(bit);
    lanesoff = bit == 0 && (scalarasked() || !lanesworth());
}
#endif
