#include "engine/LayerRun.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
// The AVX2 code is compiled for its own functions only and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_AVX2 1

#include <immintrin.h>
#else
#define VELMORA_AVX2 0
#endif

namespace
{

// Frames below 0 read frame 0 and frames past the data its last sample (which only the
// rounding margin asks for).
inline __attribute__((always_inline)) void convertFrames(const Run& r) noexcept
{
    int t = 0;
    for (; t < r.frames && r.origin + t < 0; ++t)
        r.taps[t] = (float) r.data[0];
    const int inside = std::min(r.frames, r.size - r.origin);
    for (; t < inside; ++t)
        r.taps[t] = (float) r.data[r.origin + t];
    for (; t < r.frames; ++t)
        r.taps[t] = (float) r.data[r.size - 1];
}

// Samples k to end - 1 one at a time.
template <bool perSample> inline __attribute__((always_inline)) void runOneByOne(const Run& r, int k, int end) noexcept
{
    const double c0 = r.cum[r.start];
    for (; k < end; ++k)
    {
        const double q = r.frac + r.inc * (r.cum[k] - c0);
        const int i = (int) q;
        const float* x = r.taps + i - 1;
        const float y = catmullRom(x[0], x[1], x[2], x[3], (float) (q - (double) i));
        r.out[k] += y * (perSample ? r.gain[k] : r.gainConst);
    }
}

#if defined(__SSE2__)
// catmullRom on four samples at once.
inline __m128 catmullRom(__m128 xm1, __m128 x0, __m128 x1, __m128 x2, __m128 f) noexcept
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 c1 = _mm_mul_ps(_mm_sub_ps(x1, xm1), half);
    const __m128 v = _mm_sub_ps(x0, x1);
    const __m128 w = _mm_add_ps(c1, v);
    const __m128 c3 = _mm_add_ps(_mm_add_ps(w, v), _mm_mul_ps(_mm_sub_ps(x2, x0), half));
    const __m128 c2 = _mm_add_ps(w, c3);
    const __m128 y = _mm_sub_ps(_mm_mul_ps(c3, f), c2);
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(y, f), c1), f), x0);
}

// Four samples at a time, in two passes: first each sample's frame and fraction, then
// the taps (loaded per sample and transposed) and the sum.
template <bool perSample> void runSse2(const Run& run) noexcept
{
    const Run r = run; // a copy the stores to the bus cannot alias
    convertFrames(r);
    const int head = std::min((r.start + 7) & ~7, r.end);
    runOneByOne<perSample>(r, r.start, head);
    const int blocks = (r.end - head) / 8;

    // The blocks' first positions, two at a time in double (the sums at every eighth
    // sample lie side by side in cum8, with room to read past the chunk's last block).
    int32_t bases[maxRunSamples / 8 + 4];
    float blockFractions[maxRunSamples / 8 + 4];
    {
        const __m128d inc = _mm_set1_pd(r.inc);
        const __m128d frac = _mm_set1_pd(r.frac);
        const __m128d c0 = _mm_set1_pd(r.cum[r.start]);
        for (int b = 0; b < blocks; b += 2)
        {
            const __m128d q = _mm_add_pd(frac, _mm_mul_pd(inc, _mm_sub_pd(_mm_loadu_pd(r.cum8 + head / 8 + b), c0)));
            const __m128i whole = _mm_cvttpd_epi32(q);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(bases + b), _mm_sub_epi32(whole, _mm_set1_epi32(1)));
            _mm_storel_pi(reinterpret_cast<__m64*>(blockFractions + b),
                          _mm_cvtpd_ps(_mm_sub_pd(q, _mm_cvtepi32_pd(whole))));
        }
    }

    alignas(16) int32_t at[maxRunSamples];
    alignas(16) float fractions[maxRunSamples];
    const __m128 inc = _mm_set1_ps((float) r.inc);
    for (int b = 0; b < blocks; ++b)
    {
        const int k = head + 8 * b;
        const __m128i base = _mm_set1_epi32(bases[b]);
        const __m128 fraction = _mm_set1_ps(blockFractions[b]);
        for (int h = 0; h < 8; h += 4)
        {
            const __m128 p = _mm_add_ps(fraction, _mm_mul_ps(inc, _mm_loadu_ps(r.step8 + k + h)));
            const __m128i i = _mm_cvttps_epi32(p);
            _mm_store_si128(reinterpret_cast<__m128i*>(at + 8 * b + h), _mm_add_epi32(i, base));
            _mm_store_ps(fractions + 8 * b + h, _mm_sub_ps(p, _mm_cvtepi32_ps(i)));
        }
    }

    const __m128 gainConst = _mm_set1_ps(r.gainConst);
    for (int t = 0; t < 8 * blocks; t += 4)
    {
        const int k = head + t;
        __m128 xm1 = _mm_loadu_ps(r.taps + at[t]);
        __m128 x0 = _mm_loadu_ps(r.taps + at[t + 1]);
        __m128 x1 = _mm_loadu_ps(r.taps + at[t + 2]);
        __m128 x2 = _mm_loadu_ps(r.taps + at[t + 3]);
        _MM_TRANSPOSE4_PS(xm1, x0, x1, x2);
        const __m128 y = catmullRom(xm1, x0, x1, x2, _mm_load_ps(fractions + t));
        const __m128 g = perSample ? _mm_loadu_ps(r.gain + k) : gainConst;
        _mm_storeu_ps(r.out + k, _mm_add_ps(_mm_loadu_ps(r.out + k), _mm_mul_ps(y, g)));
    }
    runOneByOne<perSample>(r, head + 8 * blocks, r.end);
}
#else
template <bool perSample> void runSse2(const Run& run) noexcept
{
    const Run r = run; // a copy the stores to the bus cannot alias
    convertFrames(r);
    runOneByOne<perSample>(r, r.start, r.end);
}
#endif

#if VELMORA_AVX2
#define VELMORA_TARGET_AVX2 __attribute__((target("avx2,fma")))

// catmullRom on eight samples at once, with multiply-adds.
VELMORA_TARGET_AVX2 inline __attribute__((always_inline)) __m256 catmullRom(__m256 xm1, __m256 x0, __m256 x1, __m256 x2,
                                                                            __m256 f) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 c1 = _mm256_mul_ps(_mm256_sub_ps(x1, xm1), half);
    const __m256 v = _mm256_sub_ps(x0, x1);
    const __m256 w = _mm256_add_ps(c1, v);
    const __m256 c3 = _mm256_fmadd_ps(_mm256_sub_ps(x2, x0), half, _mm256_add_ps(w, v));
    const __m256 c2 = _mm256_add_ps(w, c3);
    const __m256 y = _mm256_fmsub_ps(c3, f, c2);
    return _mm256_fmadd_ps(_mm256_fmadd_ps(y, f, c1), f, x0);
}

// Where the taps of eight samples are, by the largest step: below 0.99 frames each tap
// of the eight lies in the 8 frames from the first sample's own, picked by one permute;
// up to 2.2 frames each tap of the first four samples lies in the 8 frames from the first
// one's, and of the last four in the 8 from the fifth one's, picked by a permute of each
// and a blend; longer steps gather each tap.
enum class Taps
{
    withinEight,
    withinTwoEights,
    gathered
};

// Eight samples in one vector: the first position of every block of eight in double
// first, four blocks at a time; then per block the samples' frames and fractions from
// it, their taps and the sum.
template <bool perSample, Taps taps> VELMORA_TARGET_AVX2 void runAvx2(const Run& run) noexcept
{
    const Run r = run; // a copy the stores to the bus cannot alias
    convertFrames(r);
    const int head = std::min((r.start + 7) & ~7, r.end);
    runOneByOne<perSample>(r, r.start, head);
    const int blocks = (r.end - head) / 8;

    // The blocks' first positions, four at a time in double (the sums at every eighth
    // sample lie side by side in cum8, with room to read past the chunk's last block).
    int32_t bases[maxRunSamples / 8 + 4];
    float blockFractions[maxRunSamples / 8 + 4];
    {
        const __m256d inc = _mm256_set1_pd(r.inc);
        const __m256d frac = _mm256_set1_pd(r.frac);
        const __m256d c0 = _mm256_set1_pd(r.cum[r.start]);
        for (int b = 0; b < blocks; b += 4)
        {
            const __m256d q = _mm256_fmadd_pd(inc, _mm256_sub_pd(_mm256_loadu_pd(r.cum8 + head / 8 + b), c0), frac);
            const __m128i whole = _mm256_cvttpd_epi32(q);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bases + b), _mm_sub_epi32(whole, _mm_set1_epi32(1)));
            _mm_storeu_ps(blockFractions + b, _mm256_cvtpd_ps(_mm256_sub_pd(q, _mm256_cvtepi32_pd(whole))));
        }
    }

    const __m256 inc = _mm256_set1_ps((float) r.inc);
    const __m256 gainConst = _mm256_set1_ps(r.gainConst);
    for (int b = 0; b < blocks; ++b)
    {
        const int k = head + 8 * b;
        const float* base = r.taps + bases[b];
        const __m256 p = _mm256_fmadd_ps(inc, _mm256_loadu_ps(r.step8 + k), _mm256_broadcast_ss(blockFractions + b));
        __m256i i = _mm256_cvttps_epi32(p);
        const __m256 f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
        int fifthAt = 0;
        if constexpr (taps == Taps::withinTwoEights)
        {
            // The last four counted from the fifth.
            const __m256i fifth = _mm256_permutevar8x32_epi32(i, _mm256_set1_epi32(4));
            fifthAt = _mm256_extract_epi32(i, 4);
            i = _mm256_sub_epi32(i, _mm256_blend_epi32(_mm256_setzero_si256(), fifth, 0xf0));
        }
        __m256 xm1, x0, x1, x2;
        if constexpr (taps == Taps::withinEight)
        {
            xm1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base), i);
            x0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), i);
            x1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 2), i);
            x2 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 3), i);
        }
        else if constexpr (taps == Taps::withinTwoEights)
        {
            const float* fifth = base + fifthAt;
            xm1 = _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base), i),
                                  _mm256_permutevar8x32_ps(_mm256_loadu_ps(fifth), i), 0xf0);
            x0 = _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), i),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(fifth + 1), i), 0xf0);
            x1 = _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 2), i),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(fifth + 2), i), 0xf0);
            x2 = _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 3), i),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(fifth + 3), i), 0xf0);
        }
        else
        {
            xm1 = _mm256_i32gather_ps(base, i, 4);
            x0 = _mm256_i32gather_ps(base + 1, i, 4);
            x1 = _mm256_i32gather_ps(base + 2, i, 4);
            x2 = _mm256_i32gather_ps(base + 3, i, 4);
        }
        const __m256 y = catmullRom(xm1, x0, x1, x2, f);
        const __m256 g = perSample ? _mm256_loadu_ps(r.gain + k) : gainConst;
        _mm256_storeu_ps(r.out + k, _mm256_fmadd_ps(y, g, _mm256_loadu_ps(r.out + k)));
    }
    runOneByOne<perSample>(r, head + 8 * blocks, r.end);
}
#endif
} // namespace

bool wideSimdAvailable() noexcept
{
#if VELMORA_AVX2
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void renderRun(const Run& r, bool wide, double largestStep, bool perSample) noexcept
{
#if !VELMORA_AVX2
    (void) wide;
    (void) largestStep;
#else
    if (wide && largestStep <= 0.99)
        perSample ? runAvx2<true, Taps::withinEight>(r) : runAvx2<false, Taps::withinEight>(r);
    else if (wide && largestStep <= 2.2)
        perSample ? runAvx2<true, Taps::withinTwoEights>(r) : runAvx2<false, Taps::withinTwoEights>(r);
    else if (wide)
        perSample ? runAvx2<true, Taps::gathered>(r) : runAvx2<false, Taps::gathered>(r);
    else
#endif
    perSample ? runSse2<true>(r) : runSse2<false>(r);
}
