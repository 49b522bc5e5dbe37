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

Float4 satCurve(Float4 x) noexcept
{
    return fastmath::tanhNarrow(Float4 { 1.25f } * min(max(x, Float4 { -1.0f }), Float4 { 1.0f })) * Float4 { satNorm };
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
    buffer.assign(static_cast<size_t>(size) + 1, 0.0f);
    mask = size - 1;
    writeIndex = 0;

    // The depth stays within 1.5 mMax and the oscillator within +-1; a chunk a couple of
    // samples shorter than the delay then never reaches its own cells.
    const double shortest = tau0 * sampleRate / (1.0 + 1.5 * mMax);
    chunkLength = std::clamp(static_cast<int>(shortest) - 2, 1, maxChunk);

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
    // The table read as TriTable::at reads it, with the fraction of phase + k / 3 (below 2)
    // taken by one subtraction.
    const auto& table = tri().table;
    const double step = rate / sampleRate;
    for (int j = 0; j < n; ++j)
    {
        float v[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int k = 0; k < 3; ++k)
        {
            double p = phase + k / 3.0;
            if (p >= 1.0)
                p -= 1.0;
            const double q = p * TriTable::size;
            const int i = static_cast<int>(q);
            const float f = static_cast<float>(q - i);
            v[k] =
                table[static_cast<size_t>(i)] + (table[static_cast<size_t>(i) + 1] - table[static_cast<size_t>(i)]) * f;
        }
        values[j] = Float4::load(v);
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
    }
}

void WersiVoiceBlock::readTaps(const Float4* sweepValues, Chunk& c, int n) noexcept
{
    const Float4 size { static_cast<float>(mask + 1) };
    const Float4 centre { tau0 * static_cast<float>(sampleRate) };
    const Float4 one { 1.0f };
    const float* const memory = buffer.data();
    const int32_t wrap = mask;
    float depth = depthNow;
    const float depthTo = depthTarget, coef = smoothCoef;
    std::array<Biquad4, 2> post = reconstruct;

    for (int i = 0; i < n; ++i)
    {
        depth += (depthTo - depth) * coef;

        // Each tap reads between two cells behind the one this sample writes, wrapped
        // into the memory.
        const Float4 delay = centre / (one + Float4 { depth } * sweepValues[i]);
        Float4 r = Float4 { static_cast<float>((writeIndex + i) & wrap) } - delay;
        r = r + Float4::ifLess(r, Float4 { 0.0f }, size);
        int32_t j[4];
        const Float4 frac = r - r.truncate(j);
        // r rounded up to the size reads the first cell and the second, as wrapped.
        const int32_t at[3] = { j[0] & wrap, j[1] & wrap, j[2] & wrap };
        Float4 a, b;
        Float4::pairs(memory, at, a, b);
        float taps[4];
        post[1].process(post[0].process(a + (b - a) * frac)).store(taps);
        c.tap[0][i] = taps[0];
        c.tap[1][i] = taps[1];
        c.tap[2][i] = taps[2];
    }

    depthNow = depth;
    reconstruct = post;
}

void WersiVoiceBlock::feedback(Chunk& c, int n) noexcept
{
    // Each sample's feedback comes from the sum of the taps the sample before.
    c.sat[0] = satCurve(fbState);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 sum = Float4::load(c.tap[0] + i) + Float4::load(c.tap[1] + i) + Float4::load(c.tap[2] + i);
        satCurve(sum / Float4 { 2.2f }).store(c.sat + i + 1);
    }
    for (; i < n; ++i)
        c.sat[i + 1] = satCurve((c.tap[0][i] + c.tap[1][i] + c.tap[2][i]) / 2.2f);
    if (n > 0)
        fbState = (c.tap[0][n - 1] + c.tap[1][n - 1] + c.tap[2][n - 1]) / 2.2f;
}

void WersiVoiceBlock::voices(Chunk& c, int n) const noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 mid = Float4 { flat } * Float4::load(c.in + i) + Float4::load(c.tap[2] + i);
        const Float4 sd = (Float4::load(c.tap[0] + i) - Float4::load(c.tap[1] + i)) * Float4 { side };
        ((mid + sd) / Float4 { 1.16f }).store(c.left + i);
        ((mid - sd) / Float4 { 1.16f }).store(c.right + i);
    }
    for (; i < n; ++i)
    {
        const float mid = flat * c.in[i] + c.tap[2][i];
        const float sd = (c.tap[0][i] - c.tap[1][i]) * side;
        c.left[i] = (mid + sd) / 1.16f;
        c.right[i] = (mid - sd) / 1.16f;
    }
}

void WersiVoiceBlock::process(const float* in, const Float4* sweepValues, float* outL, float* outR, int n) noexcept
{
    Chunk c;
    for (int start = 0; start < n; start += chunkLength)
    {
        const int count = std::min(chunkLength, n - start);
        std::copy_n(in + start, count, c.in);
        readTaps(sweepValues + start, c, count);
        feedback(c, count);
        Writer writer(*this);
        for (int i = 0; i < count; ++i)
            writer.write(c.in[i], c.sat[i]);
        writer.finish();
        voices(c, count);
        std::copy_n(c.left, count, outL + start);
        std::copy_n(c.right, count, outR + start);
    }
}

void WersiVoiceBlock::process(const float* in, float* outL, float* outR, int n) noexcept
{
    Float4 values[maxChunk];
    for (int start = 0; start < n; start += maxChunk)
    {
        const int count = std::min(maxChunk, n - start);
        sweep(values, count);
        process(in + start, values, outL + start, outR + start, count);
    }
}
