// The mixes of a window of a random stream, compiled once per instruction set by
// Highway and chosen at run time. Each lane runs hashmix's rounds on its own
// sequence number; integer arithmetic gives the same bits in any lane width, and
// the conversion to [0, 1) is hashrand's own expression.
#include "tracking/hashrand.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/hashwindow.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zelvarhash {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Window(uint32_t a, uint32_t first, double* out)
{
    const hn::CappedTag<uint32_t, HASHWINDOW> d;
    using V = hn::Vec<decltype(d)>;
    constexpr size_t L = hn::MaxLanes(d);
    constexpr size_t K = HASHWINDOW / L; // vectors, advanced round by round side by side
    static_assert(K * L == HASHWINDOW);
    const V va = hn::Set(d, a);
    V vb[K], A[K], B[K];
    for (size_t k = 0; k < K; k++) {
        vb[k] = hn::Iota(d, first + (uint32_t)(k * L));
        A[k] = hn::Add(va, hn::Set(d, 0x01234567u));
        B[k] = hn::Add(vb[k], hn::Set(d, 0x89ABCDEFu));
    }
    for (int round = 0; round < 10; round++) {
        for (size_t k = 0; k < K; k++) {
            A[k] = hn::Mul(A[k], B[k]);
            B[k] = hn::Mul(B[k], A[k]);
            A[k] = hn::Add(A[k], hn::ShiftRight<16>(B[k]));
            B[k] = hn::Add(B[k], hn::ShiftRight<16>(A[k]));
            if (round < 9) {
                A[k] = hn::Add(A[k], va);
                B[k] = hn::Add(B[k], vb[k]);
            }
        }
    }
    alignas(64) uint32_t outA[HASHWINDOW], outB[HASHWINDOW];
    for (size_t k = 0; k < K; k++) {
        hn::Store(A[k], d, outA + k * L);
        hn::Store(B[k], d, outB + k * L);
    }
    constexpr double two32 = 1.0 / 4294967296.0;
    for (int i = 0; i < HASHWINDOW; i++)
        out[i] = ((double)outA[i] + (double)outB[i] * two32) * two32;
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
