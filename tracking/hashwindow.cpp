// The mixes of a window of a random stream, compiled once per instruction set by
// Highway and chosen at run time. Each lane runs hashmix's rounds on its own
// sequence number; integer arithmetic gives the same bits in any lane width, and
// the conversion to [0, 1) is hashrand's own expression.
#include "tracking/hashrand.h"

#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/hashwindow.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zelvarhash {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The K vectors of a window side by side: every step written out for each, so
// that the chains stay in registers and the processor overlaps them.
template <class D, size_t... k>
void mix(D d, uint32_t a, uint32_t first, uint32_t* outA, uint32_t* outB, std::index_sequence<k...>)
{
    using V = hn::Vec<D>;
    constexpr size_t L = hn::MaxLanes(D());
    const V va = hn::Set(d, a);
    const V vb[] = {hn::Iota(d, first + (uint32_t)(k * L))...};
    V A[] = {((void)k, hn::Add(va, hn::Set(d, 0x01234567u)))...};
    V B[] = {hn::Add(vb[k], hn::Set(d, 0x89ABCDEFu))...};
    // A round: A *= B, B *= A, A += B >> 16, B += A >> 16, then A += a, B += b
    // (not in the last). Sums of 32-bit integers in any order give the same
    // bits, so the stream's a and b are added before the shifted halves, off the
    // chain of the products; B's half is that of A before a is added.
#pragma GCC unroll 10
    for (int round = 0; round < 10; round++) {
        ((A[k] = hn::Mul(A[k], B[k])), ...);
        ((B[k] = hn::Mul(B[k], A[k])), ...);
        if (round < 9) {
            V half[] = {hn::ShiftRight<16>(hn::Add(A[k], hn::ShiftRight<16>(B[k])))...};
            ((A[k] = hn::Add(hn::Add(A[k], va), hn::ShiftRight<16>(B[k]))), ...);
            ((B[k] = hn::Add(hn::Add(B[k], vb[k]), half[k])), ...);
        } else {
            ((A[k] = hn::Add(A[k], hn::ShiftRight<16>(B[k]))), ...);
            ((B[k] = hn::Add(B[k], hn::ShiftRight<16>(A[k]))), ...);
        }
    }
    (hn::Store(A[k], d, outA + k * L), ...);
    (hn::Store(B[k], d, outB + k * L), ...);
}

void Window(uint32_t a, uint32_t first, double* out)
{
    const hn::CappedTag<uint32_t, HASHWINDOW> d;
    constexpr size_t L = hn::MaxLanes(d);
    static_assert(HASHWINDOW % L == 0);
    alignas(64) uint32_t A[HASHWINDOW], B[HASHWINDOW];
    mix(d, a, first, A, B, std::make_index_sequence<HASHWINDOW / L>());
    constexpr double two32 = 1.0 / 4294967296.0;
    for (int i = 0; i < HASHWINDOW; i++)
        out[i] = ((double)A[i] + (double)B[i] * two32) * two32;
}

} // namespace HWY_NAMESPACE
} // namespace zelvarhash
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zelvarhash {
HWY_EXPORT(Window);
} // namespace zelvarhash

void hashrand_window(uint32_t a, uint32_t first, double* out)
{
    HWY_DYNAMIC_DISPATCH(zelvarhash::Window)(a, first, out);
}
#endif
