#include "dsp/WersiVoiceBlock.h"

#include "dsp/DelayLineSize.h"
#include "dsp/TriTable.h"

#include <cmath>

namespace
{
// Computed when the program loads, so the audio thread never runs a guarded initialisation.
const float satNorm = 1.0f / std::tanh(1.25f);
} // namespace

float satCurve(float x) noexcept
{
    return std::tanh(1.25f * std::clamp(x, -1.0f, 1.0f)) * satNorm;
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

    for (auto& f : filters)
    {
        f.setLowPass(sampleRate, Biquad::clampCorner(lp, sampleRate), 0.6);
        f.reset();
    }
    smoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
    fbState = 0.0f;
    tri(); // built here if it is not yet, never in the first block
}

void WersiVoiceBlock::sweepValues(float* sweep) const noexcept
{
    const auto& table = tri();
    for (int k = 0; k < 3; ++k)
        sweep[k] = table.at(phase + k / 3.0);
}

void WersiVoiceBlock::process(float in, float& outL, float& outR) noexcept
{
    float sweep[3];
    sweepValues(sweep);
    process(in, sweep, outL, outR);
}

void WersiVoiceBlock::process(float in, const float* sweep, float& outL, float& outR) noexcept
{
    depthNow += (depthTarget - depthNow) * smoothCoef;
    fbNow += (fbTarget - fbNow) * smoothCoef;

    // The feedback uses the previous sample's taps.
    const float u = in + fbNow * satCurve(fbState);
    buffer[static_cast<size_t>(writeIndex)] = filters[1].process(filters[0].process(u));

    const float size = static_cast<float>(mask + 1);
    const float centre = tau0 * static_cast<float>(sampleRate);
    std::array<float, 3> taps {};
    for (int k = 0; k < 3; ++k)
    {
        const float v = sweep[k];
        const float delay = centre / (1.0f + depthNow * v);
        float r = static_cast<float>(writeIndex) - delay;
        while (r < 0.0f)
            r += size;
        const int j = static_cast<int>(r);
        const float a = buffer[static_cast<size_t>(j & mask)];
        const float b = buffer[static_cast<size_t>((j + 1) & mask)];
        const float t = a + (b - a) * (r - static_cast<float>(j));
        taps[static_cast<size_t>(k)] =
            filters[static_cast<size_t>(3 + 2 * k)].process(filters[static_cast<size_t>(2 + 2 * k)].process(t));
    }
    writeIndex = (writeIndex + 1) & mask;

    fbState = (taps[0] + taps[1] + taps[2]) / 2.2f;

    const float mid = flat * in + taps[2];
    const float sd = (taps[0] - taps[1]) * side;
    outL = (mid + sd) / 1.16f;
    outR = (mid - sd) / 1.16f;

    phase += rate / sampleRate;
    if (phase >= 1.0)
        phase -= 1.0;
}
