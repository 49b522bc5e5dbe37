#pragma once

// Four Biquad sections side by side, one in each lane of a Float4: the same transposed
// direct form II and the same operations in the same order, so each lane gives exactly
// the samples its scalar Biquad would. A lane's coefficients come from a scalar design.

#include "dsp/Biquad.h"
#include "dsp/Float4.h"

#include <array>

struct Biquad4
{
    Float4 b0 { 1.0f };
    Float4 b1 { 0.0f };
    Float4 b2 { 0.0f };
    Float4 a1 { 0.0f };
    Float4 a2 { 0.0f };
    Float4 z1 { 0.0f };
    Float4 z2 { 0.0f };

    Float4 process(Float4 x) noexcept
    {
        const Float4 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept
    {
        z1 = Float4 { 0.0f };
        z2 = Float4 { 0.0f };
    }

    // The coefficients of four scalar designs, lane k from sections[k]; states untouched.
    void setCoefficients(const std::array<Biquad, 4>& sections) noexcept
    {
        auto lanes = [&sections](float Biquad::*c) {
            return Float4 { sections[0].*c, sections[1].*c, sections[2].*c, sections[3].*c };
        };
        b0 = lanes(&Biquad::b0);
        b1 = lanes(&Biquad::b1);
        b2 = lanes(&Biquad::b2);
        a1 = lanes(&Biquad::a1);
        a2 = lanes(&Biquad::a2);
    }

    // Lanes built from scalar sections, coefficients and states; lanes left out pass the
    // signal unchanged.
    static Biquad4 of(const Biquad& s0, const Biquad& s1 = {}, const Biquad& s2 = {}, const Biquad& s3 = {}) noexcept
    {
        Biquad4 f;
        f.setCoefficients({ s0, s1, s2, s3 });
        f.z1 = Float4 { s0.z1, s1.z1, s2.z1, s3.z1 };
        f.z2 = Float4 { s0.z2, s1.z2, s2.z2, s3.z2 };
        return f;
    }

    // Lane k's states back into its scalar section.
    void statesTo(int k, Biquad& s) const noexcept
    {
        float v1[4], v2[4];
        z1.store(v1);
        z2.store(v2);
        s.z1 = v1[k];
        s.z2 = v2[k];
    }
};
