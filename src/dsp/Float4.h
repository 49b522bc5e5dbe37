#pragma once

// Four floats processed side by side: SSE2 registers on x86-64, a plain array elsewhere.
// Every operation is the lane-wise IEEE float operation (no fused multiply-add, no
// approximate reciprocal), so a lane computes bit for bit what the same scalar code
// computes; the effect stages use it to run parallel filters and taps in lanes without
// changing a sample. Defining VELMORA_SCALAR_FLOAT4 picks the plain array anywhere.

#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(VELMORA_SCALAR_FLOAT4)
#include <emmintrin.h>
#define VELMORA_FLOAT4_SSE2 1
#endif

struct Float4
{
#if VELMORA_FLOAT4_SSE2
    __m128 v;

    Float4() noexcept : v(_mm_setzero_ps()) {}
    explicit Float4(__m128 x) noexcept : v(x) {}
    Float4(float x) noexcept : v(_mm_set1_ps(x)) {}
    Float4(float a, float b, float c, float d) noexcept : v(_mm_setr_ps(a, b, c, d)) {}

    static Float4 load(const float* p) noexcept
    {
        return Float4(_mm_loadu_ps(p));
    }
    void store(float* p) const noexcept
    {
        _mm_storeu_ps(p, v);
    }

    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_add_ps(a.v, b.v));
    }
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_sub_ps(a.v, b.v));
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_mul_ps(a.v, b.v));
    }
    friend Float4 operator/(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_div_ps(a.v, b.v));
    }
    friend Float4 min(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_min_ps(a.v, b.v));
    }
    friend Float4 max(Float4 a, Float4 b) noexcept
    {
        return Float4(_mm_max_ps(a.v, b.v));
    }

    // Lane-wise a < b ? x : 0.
    static Float4 ifLess(Float4 a, Float4 b, Float4 x) noexcept
    {
        return Float4(_mm_and_ps(_mm_cmplt_ps(a.v, b.v), x.v));
    }

    // Lane-wise a > b ? x : y.
    static Float4 ifGreater(Float4 a, Float4 b, Float4 x, Float4 y) noexcept
    {
        const __m128 m = _mm_cmpgt_ps(a.v, b.v);
        return Float4(_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v)));
    }

    // Lane-wise |a|.
    static Float4 abs(Float4 a) noexcept
    {
        return Float4(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v));
    }

    // Lane-wise truncation toward zero to int, as static_cast<int> (in range), stored in i,
    // and the truncated values back as floats.
    Float4 truncate(int32_t* i) const noexcept
    {
        const __m128i t = _mm_cvttps_epi32(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(i), t);
        return Float4(_mm_cvtepi32_ps(t));
    }

    float first() const noexcept
    {
        return _mm_cvtss_f32(v);
    }

    // Three pairs of neighbours, p[at[k]] and p[at[k] + 1]: the first of each pair in a,
    // the second in b, lane k; the fourth lanes 0.
    static void pairs(const float* p, const int32_t* at, Float4& a, Float4& b) noexcept
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 p0 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p + at[0]));
        const __m128 p1 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p + at[1]));
        const __m128 p2 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p + at[2]));
        const __m128 p01 = _mm_movelh_ps(p0, p1);
        a = Float4(_mm_shuffle_ps(p01, p2, _MM_SHUFFLE(2, 0, 2, 0)));
        b = Float4(_mm_shuffle_ps(p01, p2, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#else
    float v[4];

    Float4() noexcept : v { 0.0f, 0.0f, 0.0f, 0.0f } {}
    Float4(float x) noexcept : v { x, x, x, x } {}
    Float4(float a, float b, float c, float d) noexcept : v { a, b, c, d } {}

    static Float4 load(const float* p) noexcept
    {
        return { p[0], p[1], p[2], p[3] };
    }
    void store(float* p) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            p[k] = v[k];
    }

    template <typename F> static Float4 each(F f) noexcept
    {
        return { f(0), f(1), f(2), f(3) };
    }

    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return a.v[k] + b.v[k]; });
    }
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return a.v[k] - b.v[k]; });
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return a.v[k] * b.v[k]; });
    }
    friend Float4 operator/(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return a.v[k] / b.v[k]; });
    }
    friend Float4 min(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return b.v[k] < a.v[k] ? b.v[k] : a.v[k]; });
    }
    friend Float4 max(Float4 a, Float4 b) noexcept
    {
        return each([&](int k) { return b.v[k] > a.v[k] ? b.v[k] : a.v[k]; });
    }
    static Float4 ifLess(Float4 a, Float4 b, Float4 x) noexcept
    {
        return each([&](int k) { return a.v[k] < b.v[k] ? x.v[k] : 0.0f; });
    }
    static Float4 ifGreater(Float4 a, Float4 b, Float4 x, Float4 y) noexcept
    {
        return each([&](int k) { return a.v[k] > b.v[k] ? x.v[k] : y.v[k]; });
    }
    static Float4 abs(Float4 a) noexcept
    {
        return each([&](int k) { return a.v[k] < 0.0f ? -a.v[k] : a.v[k]; });
    }
    Float4 truncate(int32_t* i) const noexcept
    {
        for (int k = 0; k < 4; ++k)
            i[k] = static_cast<int32_t>(v[k]);
        return each([&](int k) { return static_cast<float>(i[k]); });
    }
    float first() const noexcept
    {
        return v[0];
    }
    static void pairs(const float* p, const int32_t* at, Float4& a, Float4& b) noexcept
    {
        a = { p[at[0]], p[at[1]], p[at[2]], 0.0f };
        b = { p[at[0] + 1], p[at[1] + 1], p[at[2] + 1], 0.0f };
    }
#endif
};
