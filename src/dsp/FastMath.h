#pragma once

// Cheap forms of tanh, 20 log10 and 10^(x / 20) for the per-sample paths, each far more
// exact than the effects need (the bounds below are checked by the tests in
// tests/test_fx_fast_math.cpp against double-precision references).

#include "dsp/Float4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numbers>

namespace fastmath
{
// std::clamp for numbers, written as max then min so that it compiles to two
// instructions instead of branches.
inline float clamp(float x, float low, float high) noexcept
{
    return std::min(std::max(x, low), high);
}

// Lambert's continued fraction, tanh x = x / (1 + x^2 / (3 + x^2 / (5 + x^2 / (7 + ...)))),
// cut after the term 2 levels + 1, is x P(x^2) / Q(x^2) with two short polynomials;
// their coefficients, lowest power first, scaled so that Q(0) = 1, are worked out here at
// compile time.
template <int levels> struct LambertTanh
{
    static constexpr int pSize = levels / 2 + 1;
    static constexpr int qSize = (levels + 1) / 2 + 1;
    std::array<double, pSize> p {};
    std::array<double, qSize> q {};

    constexpr LambertTanh()
    {
        // From the innermost term outwards: the tail 2k + 1 + x^2 / (tail below) = N / D.
        std::array<double, qSize + 1> n {}, d {};
        n[0] = 2.0 * levels + 1.0;
        d[0] = 1.0;
        for (int k = levels - 1; k >= 0; --k)
        {
            std::array<double, qSize + 1> next {};
            for (int i = 0; i <= qSize; ++i)
                next[static_cast<size_t>(i)] =
                    (2.0 * k + 1.0) * n[static_cast<size_t>(i)] + (i > 0 ? d[static_cast<size_t>(i - 1)] : 0.0);
            d = n;
            n = next;
        }
        for (int i = 0; i < pSize; ++i)
            p[static_cast<size_t>(i)] = d[static_cast<size_t>(i)] / n[0];
        for (int i = 0; i < qSize; ++i)
            q[static_cast<size_t>(i)] = n[static_cast<size_t>(i)] / n[0];
    }

    // T is float or Float4 (four lanes, each the float value).
    template <typename T> T operator()(T x) const noexcept
    {
        const T y = x * x;
        T num { static_cast<float>(p[pSize - 1]) };
        for (int i = pSize - 2; i >= 0; --i)
            num = num * y + T { static_cast<float>(p[static_cast<size_t>(i)]) };
        T den { static_cast<float>(q[qSize - 1]) };
        for (int i = qSize - 2; i >= 0; --i)
            den = den * y + T { static_cast<float>(q[static_cast<size_t>(i)]) };
        return x * num / den;
    }
};

// tanh for |x| <= 1.25 (five levels): within 2e-7 of the true value, where float tanh
// itself is within 6e-8 (half its last bit at 1).
inline constexpr LambertTanh<5> tanhNarrow {};

// tanh for |x| <= 4.5 (nine levels): within 4e-7 of the true value. Larger arguments are
// taken as +-4.5, where tanh is 1 - 2.5e-4.
inline float tanhWide(float x) noexcept
{
    static constexpr LambertTanh<9> curve {};
    return curve(clamp(x, -4.5f, 4.5f));
}

// 20 log10 x for x >= 1e-6 (smaller x, zero included, counts as 1e-6: -120 dB), within
// 2e-6 dB plus 2e-7 of the value (float 20 log10 itself rounds to within 6e-8 of the
// value). x = 2^e m with m between 1/sqrt 2 and sqrt 2, and ln m = 2 atanh t with
// t = (m - 1) / (m + 1), |t| <= 0.172, from the series t + t^3/3 + ... + t^9/9 (the first
// term left out is below 1.4e-8 t).
inline float decibels(float x) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(std::max(x, 1.0e-6f));
    // The exponent, moved by one where the mantissa is above sqrt 2 (0x3504f3 in its bits).
    const int32_t e = static_cast<int32_t>((bits + 0x004afb0du) >> 23) - 127;
    const float m = std::bit_cast<float>(bits - static_cast<uint32_t>(e << 23));
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (0.2f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    constexpr float ln2 = static_cast<float>(std::numbers::ln2);
    constexpr float dbPerNeper = static_cast<float>(20.0 / std::numbers::ln10);
    return (static_cast<float>(e) * ln2 + series) * dbPerNeper;
}

// e^x for x between -80 and 80 (taken as those beyond), within 2.5e-7 of the true value
// relative; e^0 is exactly 1. x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 split in two
// parts so n ln 2 carries no rounding), e^r from its series to r^7 (the first term left
// out is below 6e-9), times 2^n built in the exponent bits.
inline float exponential(float x) noexcept
{
    const float c = clamp(x, -80.0f, 80.0f);
    constexpr float log2e = static_cast<float>(std::numbers::log2e);
    constexpr float ln2High = 0.693145751953125f; // ln 2 in its first 16 bits: n ln2High is exact
    constexpr float ln2Low = static_cast<float>(std::numbers::ln2 - 0.693145751953125);
    const float n = static_cast<float>(static_cast<int32_t>(c * log2e + (c < 0.0f ? -0.5f : 0.5f)));
    const float r = (c - n * ln2High) - n * ln2Low;
    const float poly =
        1.0f +
        r * (1.0f +
             r * (0.5f + r * (1.0f / 6.0f +
                              r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    const float scale = std::bit_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23);
    return poly * scale;
}

// sin a in four lanes for 0 <= a <= 1000 (taken as those beyond), within 2e-7 of the true
// value up to a = 12 and 3e-7 up to 1000. a = 2 pi n + x
// with |x| <= pi (2 pi split in two parts so 2 pi n carries almost no rounding), x folded
// into [-pi/2, pi/2] by sin(pi - x) = sin x, then the series to x^11 (the first term
// left out is below 6e-8).
inline Float4 sin(Float4 a) noexcept
{
    constexpr float twoPiHigh = 6.28125f; // 2 pi in its first 8 bits: n twoPiHigh is exact
    constexpr float twoPiLow = static_cast<float>(2.0 * std::numbers::pi - 6.28125);
    constexpr float piHigh = static_cast<float>(std::numbers::pi);
    constexpr float piLow = static_cast<float>(std::numbers::pi - static_cast<double>(piHigh));
    const Float4 c = min(max(a, Float4 { 0.0f }), Float4 { 1000.0f });
    int32_t turns[4];
    const Float4 n = (c * Float4 { static_cast<float>(0.5 / std::numbers::pi) } + Float4 { 0.5f }).truncate(turns);
    Float4 x = (c - n * Float4 { twoPiHigh }) - n * Float4 { twoPiLow };
    x = Float4::ifGreater(x, Float4 { piHigh * 0.5f }, (Float4 { piHigh } - x) + Float4 { piLow }, x);
    x = Float4::ifGreater(Float4 { -piHigh * 0.5f }, x, (Float4 { -piHigh } - x) - Float4 { piLow }, x);
    const Float4 x2 = x * x;
    const Float4 poly =
        Float4 { 1.0f } + x2 * (Float4 { -1.0f / 6.0f } +
                                x2 * (Float4 { 1.0f / 120.0f } +
                                      x2 * (Float4 { -1.0f / 5040.0f } +
                                            x2 * (Float4 { 1.0f / 362880.0f } + x2 * Float4 { -1.0f / 39916800.0f }))));
    return x * poly;
}

// decibels and exponential in four lanes: the same operations in the same order, so
// each lane gives exactly the scalar form's value.
#if VELMORA_FLOAT4_SSE2
inline Float4 decibels(Float4 x) noexcept
{
    const __m128i bits = _mm_castps_si128(_mm_max_ps(x.v, _mm_set1_ps(1.0e-6f)));
    const __m128i e =
        _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(bits, _mm_set1_epi32(0x004afb0d)), 23), _mm_set1_epi32(127));
    const Float4 m { _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(e, 23))) };
    const Float4 one { 1.0f };
    const Float4 t = (m - one) / (m + one);
    const Float4 t2 = t * t;
    const Float4 series =
        Float4 { 2.0f } * t *
        (one + t2 * (Float4 { 1.0f / 3.0f } +
                     t2 * (Float4 { 0.2f } + t2 * (Float4 { 1.0f / 7.0f } + t2 * Float4 { 1.0f / 9.0f }))));
    constexpr float ln2 = static_cast<float>(std::numbers::ln2);
    constexpr float dbPerNeper = static_cast<float>(20.0 / std::numbers::ln10);
    return (Float4 { _mm_cvtepi32_ps(e) } * Float4 { ln2 } + series) * Float4 { dbPerNeper };
}

inline Float4 exponential(Float4 x) noexcept
{
    const Float4 c = min(max(x, Float4 { -80.0f }), Float4 { 80.0f });
    constexpr float log2e = static_cast<float>(std::numbers::log2e);
    constexpr float ln2High = 0.693145751953125f;
    constexpr float ln2Low = static_cast<float>(std::numbers::ln2 - 0.693145751953125);
    const Float4 half { _mm_or_ps(_mm_and_ps(c.v, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f)) }; // +-0.5, c's sign
    const __m128i whole = _mm_cvttps_epi32((c * Float4 { log2e } + half).v);
    const Float4 n { _mm_cvtepi32_ps(whole) };
    const Float4 r = (c - n * Float4 { ln2High }) - n * Float4 { ln2Low };
    const Float4 one { 1.0f };
    const Float4 poly =
        one + r * (one + r * (Float4 { 0.5f } +
                              r * (Float4 { 1.0f / 6.0f } +
                                   r * (Float4 { 1.0f / 24.0f } +
                                        r * (Float4 { 1.0f / 120.0f } +
                                             r * (Float4 { 1.0f / 720.0f } + r * Float4 { 1.0f / 5040.0f }))))));
    const Float4 scale { _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, _mm_set1_epi32(127)), 23)) };
    return poly * scale;
}
#else
inline Float4 decibels(Float4 x) noexcept
{
    return Float4::each([&x](int k) { return decibels(x.v[k]); });
}

inline Float4 exponential(Float4 x) noexcept
{
    return Float4::each([&x](int k) { return exponential(x.v[k]); });
}
#endif
} // namespace fastmath
