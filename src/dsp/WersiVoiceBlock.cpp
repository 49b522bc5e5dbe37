#include "dsp/WersiVoiceBlock.h"

#include "dsp/DelayLineSize.h"
#include "dsp/FastMath.h"
#include "dsp/TriTable.h"

#include <algorithm>
#include <cmath>

namespace
{
// Computed when the program loads, so the audio thread never runs a guarded initialisation.
const float satNorm = 1.0f / std::tanh(1.25f);
} // namespace

float satCurve(float x) noexcept
{
    // The argument stays within +-1.25, where tanhNarrow is within 2e-7 of tanh.
    return fastmath::tanhNarrow(1.25f * fastmath::clamp(x, -1.0f, 1.0f)) * satNorm;
}

void WersiVoiceBlock::prepare(double newSampleRate, const Constants& constants)
{
    tau0 = constants.tau0;
    m = constants.m;
    mMax = constants.mMax;
    lp = constants.lp;
    flat = constants.flat;
    side = constants.side;
    sampleRate = newSampleRate;

    const int size = delayLineSize(sampleRate);
    buffer.assign(static_cast<size_t>(size), 0.0f);
    mask = size - 1;
    writeIndex = 0;

    Biquad lowPass;
    lowPass.setLowPass(sampleRate, Biquad::clampCorner(lp, sampleRate), 0.6);
    antiAlias.fill(lowPass);
    for (auto& f : reconstruct)
    {
        f.setCoefficients({ lowPass, lowPass, lowPass, Biquad {} });
        f.reset();
    }
    smoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
    fbState = 0.0f;
    tri(); // built here if it is not yet, never in the first block
}

void WersiVoiceBlock::sweep(Float4* values, int n) noexcept
{
    const auto& table = tri();
    const double step = rate / sampleRate;
    for (int j = 0; j < n; ++j)
    {
        values[j] = Float4 { table.at(phase), table.at(phase + 1.0 / 3.0), table.at(phase + 2.0 / 3.0), 0.0f };
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
    }
}

void WersiVoiceBlock::process(const float* in, float* outL, float* outR, int n) noexcept
{
    constexpr int chunk = 64;
    Float4 values[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        sweep(values, count);
        process(in + start, values, outL + start, outR + start, count);
    }
}

void WersiVoiceBlock::process(const float* in, const Float4* sweepValues, float* outL, float* outR, int n) noexcept
{
    // The state in locals for the loop (stores into the memory could otherwise be taken
    // to change it), written back after.
    const Float4 size { static_cast<float>(mask + 1) };
    const Float4 centre { tau0 * static_cast<float>(sampleRate) };
    const Float4 one { 1.0f };
    float* const memory = buffer.data();
    const int32_t wrap = mask;
    int32_t w = writeIndex;
    float depth = depthNow, fb = fbNow, fbLast = fbState;
    const float depthTo = depthTarget, fbTo = fbTarget, coef = smoothCoef;
    std::array<Biquad, 2> pre = antiAlias;
    std::array<Biquad4, 2> post = reconstruct;

    for (int i = 0; i < n; ++i)
    {
        depth += (depthTo - depth) * coef;
        fb += (fbTo - fb) * coef;

        // The feedback uses the previous sample's taps.
        const float u = in[i] + fb * satCurve(fbLast);
        memory[w] = pre[1].process(pre[0].process(u));

        // Each tap reads between two cells, wrapped into the memory.
        const Float4 delay = centre / (one + Float4 { depth } * sweepValues[i]);
        Float4 r = Float4 { static_cast<float>(w) } - delay;
        r = r + Float4::ifLess(r, Float4 { 0.0f }, size);
        int32_t j[4];
        const Float4 frac = r - r.truncate(j);
        const Float4 a { memory[j[0] & wrap], memory[j[1] & wrap], memory[j[2] & wrap], 0.0f };
        const Float4 b { memory[(j[0] + 1) & wrap], memory[(j[1] + 1) & wrap], memory[(j[2] + 1) & wrap], 0.0f };
        float taps[4];
        post[1].process(post[0].process(a + (b - a) * frac)).store(taps);
        w = (w + 1) & wrap;

        fbLast = (taps[0] + taps[1] + taps[2]) / 2.2f;

        const float mid = flat * in[i] + taps[2];
        const float sd = (taps[0] - taps[1]) * side;
        outL[i] = (mid + sd) / 1.16f;
        outR[i] = (mid - sd) / 1.16f;
    }

    writeIndex = w;
    depthNow = depth;
    fbNow = fb;
    fbState = fbLast;
    antiAlias = pre;
    reconstruct = post;
}
