#include "dsp/SplitFft.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace lanes;

// (ar + i ai)(br + i bi), and the same by the conjugate of b.
inline void multiply(V ar, V ai, V br, V bi, V& r, V& i) noexcept
{
    r = ar * br - ai * bi;
    i = ar * bi + ai * br;
}

inline void multiplyConj(V ar, V ai, V br, V bi, V& r, V& i) noexcept
{
    r = ar * br + ai * bi;
    i = ai * br - ar * bi;
}

// Rows a, b, c, d become columns.
inline void transpose(V& a, V& b, V& c, V& d) noexcept
{
    const V t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const V t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const V t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const V t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The forward radix-4 butterfly on legs x0..x3, before the twiddles:
// y0 = x0 + x1 + x2 + x3, y1 = x0 - x1 + x2 - x3, y2 = x0 - x2 - i (x1 - x3),
// y3 = x0 - x2 + i (x1 - x3) (y1 is the radix-2 pair of y0, so the order is bit-reversed).
inline void butterfly(V& r0, V& i0, V& r1, V& i1, V& r2, V& i2, V& r3, V& i3) noexcept
{
    const V sr02 = r0 + r2, si02 = i0 + i2, dr02 = r0 - r2, di02 = i0 - i2;
    const V sr13 = r1 + r3, si13 = i1 + i3, dr13 = r1 - r3, di13 = i1 - i3;
    r0 = sr02 + sr13;
    i0 = si02 + si13;
    r1 = sr02 - sr13;
    i1 = si02 - si13;
    r2 = dr02 + di13;
    i2 = di02 - dr13;
    r3 = dr02 - di13;
    i3 = di02 + dr13;
}

// Its inverse, after the conjugate twiddles, times 4.
inline void butterflyInverse(V& r0, V& i0, V& r1, V& i1, V& r2, V& i2, V& r3, V& i3) noexcept
{
    const V ar = r0 + r1, ai = i0 + i1; // 2 (x0 + x2)
    const V br = r0 - r1, bi = i0 - i1; // 2 (x1 + x3)
    const V cr = r2 + r3, ci = i2 + i3; // 2 (x0 - x2)
    const V dr = r3 - r2, di = i3 - i2; // 2i (x1 - x3)
    r0 = ar + cr;
    i0 = ai + ci;
    r2 = ar - cr;
    i2 = ai - ci;
    r1 = br + di;
    i1 = bi - dr;
    r3 = br - di;
    i3 = bi + dr;
}

// The radix-2 step's butterflies at j to j + 3: x[j] and x[j + half], turned by w^j.
inline void radix2Step(float* re, float* im, int half, const float* wr, const float* wi, int j) noexcept
{
    const V ar = load(re + j), ai = load(im + j);
    const V br = load(re + half + j), bi = load(im + half + j);
    store(re + j, ar + br);
    store(im + j, ai + bi);
    V r, i;
    multiply(ar - br, ai - bi, load(wr + j), load(wi + j), r, i);
    store(re + half + j, r);
    store(im + half + j, i);
}

inline void radix2StepInverse(float* re, float* im, int half, const float* wr, const float* wi, int j) noexcept
{
    const V ar = load(re + j), ai = load(im + j);
    V br, bi;
    multiplyConj(load(re + half + j), load(im + half + j), load(wr + j), load(wi + j), br, bi);
    store(re + j, ar + br);
    store(im + j, ai + bi);
    store(re + half + j, ar - br);
    store(im + half + j, ai - bi);
}

// A radix-4 step's butterflies at j to j + 3 of the group at r, i (twiddles at w).
inline void radix4Step(float* r, float* i, int q, const float* w, int j) noexcept
{
    V r0 = load(r + j), i0 = load(i + j);
    V r1 = load(r + q + j), i1 = load(i + q + j);
    V r2 = load(r + 2 * q + j), i2 = load(i + 2 * q + j);
    V r3 = load(r + 3 * q + j), i3 = load(i + 3 * q + j);
    butterfly(r0, i0, r1, i1, r2, i2, r3, i3);
    store(r + j, r0);
    store(i + j, i0);
    V tr, ti;
    multiply(r1, i1, load(w + 2 * q + j), load(w + 3 * q + j), tr, ti);
    store(r + q + j, tr);
    store(i + q + j, ti);
    multiply(r2, i2, load(w + j), load(w + q + j), tr, ti);
    store(r + 2 * q + j, tr);
    store(i + 2 * q + j, ti);
    multiply(r3, i3, load(w + 4 * q + j), load(w + 5 * q + j), tr, ti);
    store(r + 3 * q + j, tr);
    store(i + 3 * q + j, ti);
}

inline void radix4StepInverse(float* r, float* i, int q, const float* w, int j) noexcept
{
    V r0 = load(r + j), i0 = load(i + j);
    V r1, i1, r2, i2, r3, i3;
    multiplyConj(load(r + q + j), load(i + q + j), load(w + 2 * q + j), load(w + 3 * q + j), r1, i1);
    multiplyConj(load(r + 2 * q + j), load(i + 2 * q + j), load(w + j), load(w + q + j), r2, i2);
    multiplyConj(load(r + 3 * q + j), load(i + 3 * q + j), load(w + 4 * q + j), load(w + 5 * q + j), r3, i3);
    butterflyInverse(r0, i0, r1, i1, r2, i2, r3, i3);
    store(r + j, r0);
    store(i + j, i0);
    store(r + q + j, r1);
    store(i + q + j, i1);
    store(r + 2 * q + j, r2);
    store(i + 2 * q + j, i2);
    store(r + 3 * q + j, r3);
    store(i + 3 * q + j, i3);
}

// The last two radix-4 steps on the 16 values from j, in registers: the one of quarter 4
// (twiddles at w) on the four vectors, then butterflies of four adjacent values, no
// twiddles, four at a time between two 4 x 4 transposes. The inverse backwards.
template <bool inverse> inline void lastSteps(float* re, float* im, const float* w, int j) noexcept
{
    V r0 = load(re + j), r1 = load(re + j + 4), r2 = load(re + j + 8), r3 = load(re + j + 12);
    V i0 = load(im + j), i1 = load(im + j + 4), i2 = load(im + j + 8), i3 = load(im + j + 12);
    const V w1r = load(w), w1i = load(w + 4), w2r = load(w + 8), w2i = load(w + 12);
    const V w3r = load(w + 16), w3i = load(w + 20);
    if constexpr (inverse)
    {
        transpose(r0, r1, r2, r3);
        transpose(i0, i1, i2, i3);
        butterflyInverse(r0, i0, r1, i1, r2, i2, r3, i3);
        transpose(r0, r1, r2, r3);
        transpose(i0, i1, i2, i3);
        multiplyConj(r1, i1, w2r, w2i, r1, i1);
        multiplyConj(r2, i2, w1r, w1i, r2, i2);
        multiplyConj(r3, i3, w3r, w3i, r3, i3);
        butterflyInverse(r0, i0, r1, i1, r2, i2, r3, i3);
    }
    else
    {
        butterfly(r0, i0, r1, i1, r2, i2, r3, i3);
        multiply(r1, i1, w2r, w2i, r1, i1);
        multiply(r2, i2, w1r, w1i, r2, i2);
        multiply(r3, i3, w3r, w3i, r3, i3);
        transpose(r0, r1, r2, r3);
        transpose(i0, i1, i2, i3);
        butterfly(r0, i0, r1, i1, r2, i2, r3, i3);
        transpose(r0, r1, r2, r3);
        transpose(i0, i1, i2, i3);
    }
    store(re + j, r0);
    store(re + j + 4, r1);
    store(re + j + 8, r2);
    store(re + j + 12, r3);
    store(im + j, i0);
    store(im + j + 4, i1);
    store(im + j + 8, i2);
    store(im + j + 12, i3);
}
} // namespace

void SplitFft::prepare(int newOrder)
{
    order = newOrder < 4 ? 4 : newOrder;
    n = 1 << order;
    radix2 = (order & 1) != 0;
    steps.clear();
    twiddles.clear();

    const double tau = 2.0 * 3.14159265358979323846;
    if (radix2)
    {
        const int half = n / 2;
        twiddles.resize(2 * (std::size_t) half);
        for (int j = 0; j < half; ++j)
        {
            twiddles[(std::size_t) j] = (float) std::cos(tau * j / n);
            twiddles[(std::size_t)(half + j)] = (float) -std::sin(tau * j / n);
        }
    }
    for (int quarter = (radix2 ? n / 2 : n) / 4; quarter >= 4; quarter /= 4)
    {
        Step step { quarter, twiddles.size() };
        twiddles.resize(twiddles.size() + 6 * (std::size_t) quarter);
        float* w = twiddles.data() + step.twiddle;
        for (int power = 1; power <= 3; ++power)
            for (int j = 0; j < quarter; ++j)
            {
                const double angle = tau * power * j / (4.0 * quarter);
                w[(std::size_t)(2 * (power - 1) * quarter + j)] = (float) std::cos(angle);
                w[(std::size_t)((2 * power - 1) * quarter + j)] = (float) -std::sin(angle);
            }
        steps.push_back(step);
    }
    lastTwiddle = steps.back().twiddle; // quarter 4: run with the last step
    steps.pop_back();
}

int SplitFft::bitReversed(int k) const noexcept
{
    int r = 0;
    for (int b = 0; b < order; ++b)
        r |= ((k >> b) & 1) << (order - 1 - b);
    return r;
}

// The loops read every member into a local first: the stores (through memcpy) could alias
// anything, and would have them read again at every butterfly.
void SplitFft::forward(float* re, float* im) const noexcept
{
    const int size = n, half = n / 2;
    const float* w = twiddles.data();
    if (radix2)
        for (int j = 0; j < half; j += 4)
            radix2Step(re, im, half, w, w + half, j);
    for (const Step& step : steps)
    {
        const int q = step.quarter;
        const float* t = w + step.twiddle;
        for (int group = 0; group < size; group += 4 * q)
            for (int j = 0; j < q; j += 4)
                radix4Step(re + group, im + group, q, t, j);
    }
    for (int j = 0; j < size; j += 16)
        lastSteps<false>(re, im, w + lastTwiddle, j);
}

void SplitFft::inverse(float* re, float* im) const noexcept
{
    const int size = n, half = n / 2;
    const float* w = twiddles.data();
    for (int j = 0; j < size; j += 16)
        lastSteps<true>(re, im, w + lastTwiddle, j);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        const int q = step->quarter;
        const float* t = w + step->twiddle;
        for (int group = 0; group < size; group += 4 * q)
            for (int j = 0; j < q; j += 4)
                radix4StepInverse(re + group, im + group, q, t, j);
    }
    if (radix2)
        for (int j = 0; j < half; j += 4)
            radix2StepInverse(re, im, half, w, w + half, j);
}

// Pass p: the radix-2 step (if any), the radix-4 steps, then the last two together. A
// radix-2 unit is the butterflies at j = 8 u to j + 7, a radix-4 unit those at j = 4 u mod q
// to j + 3 of group 4 u / q, a unit of the last pass the 16 values from 16 u.
template <bool inverse> void SplitFft::runPass(float* re, float* im, int pass, int from, int to) const noexcept
{
    const int half = n / 2;
    const float* w = twiddles.data();
    const int index = pass - (radix2 ? 1 : 0);
    if (index < 0)
    {
        for (int j = 8 * from; j < 8 * to; j += 4)
            inverse ? radix2StepInverse(re, im, half, w, w + half, j) : radix2Step(re, im, half, w, w + half, j);
    }
    else if (index < (int) steps.size())
    {
        const int q = steps[(size_t) index].quarter;
        const float* t = w + steps[(size_t) index].twiddle;
        for (int flat = 4 * from; flat < 4 * to;)
        {
            const int group = flat / q * 4 * q, start = flat % q, end = std::min(q, start + 4 * to - flat);
            for (int j = start; j < end; j += 4)
                inverse ? radix4StepInverse(re + group, im + group, q, t, j)
                        : radix4Step(re + group, im + group, q, t, j);
            flat += end - start;
        }
    }
    else
    {
        for (int j = 16 * from; j < 16 * to; j += 16)
            lastSteps<inverse>(re, im, w + lastTwiddle, j);
    }
}

void SplitFft::forwardPass(float* re, float* im, int pass, int from, int to) const noexcept
{
    runPass<false>(re, im, pass, from, to);
}

// Pass p undoes the forward pass passes() - 1 - p.
void SplitFft::inversePass(float* re, float* im, int pass, int from, int to) const noexcept
{
    runPass<true>(re, im, passes() - 1 - pass, from, to);
}
